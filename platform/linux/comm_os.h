// The operating-system detail behind the last comm failure, for a diagnostic
// message: the engine sees only the IE_ and CE_ codes.
#pragma once

struct CommOsError {
  int error;         // errno of the failing call; 0 when none failed yet
  const char* call;  // the call that failed ("open", "flock", "tcsetattr" ...); "" when none
};

// The last OS failure of any comm function (kept until the next one).
CommOsError CommLastOsError();
