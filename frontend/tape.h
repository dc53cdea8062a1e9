// `vx tape FILE`: draws the tape that sending FILE would punch. It takes its
// own argument list, argv[0] being the command's name, and returns the exit
// status: 0 the picture was made, 1 the send did not end normally or the
// picture could not be made, 2 a usage or settings error.
#pragma once

namespace vx {

int TapeMain(int argc, char** argv);

}  // namespace vx
