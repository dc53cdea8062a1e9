// The temporary file a receive writes into. It sits beside the file the user
// named, so that a rename puts it in that file's place at once, and it takes
// that place only once something was stored: a receive that fails or stores
// nothing leaves the file as it was. Its name carries the process id of the
// vx that made it, so a later receive can tell one whose vx died (and that
// still holds what was stored) from one that is going on.
#pragma once
#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/outcome.h"

namespace vx {

// "/dir/.keep.nc.vx-1234.part" for "/dir/keep.nc" and process 1234.
std::string PartialPath(const std::string& target, pid_t pid);
// The most characters that name adds to the file's own: ".", ".vx-", the
// seven digits of the largest process id, ".part".
constexpr size_t kPartialNameExtra = 17;

struct Leftover {
  std::string path;
  uint64_t bytes = 0;
};
// The temporary files in folder, for any file there, whose vx no longer runs.
std::vector<Leftover> FindLeftovers(const std::string& folder);
// "an earlier receive that did not finish left 4,512 bytes in PATH"
std::string LeftoverNotice(const Leftover& leftover);

class PartialFile {
 public:
  PartialFile() = default;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  // One not finished when vx leaves early (an exception) is finished then.
  ~PartialFile();

  // Creates path, which must not exist yet, for target: with the permissions
  // of the file it will replace (targetMode), or a new file's when that is
  // -1. Throws std::system_error.
  void Create(const std::string& path, const std::string& target, int targetMode);
  // Puts what was stored in the target's place, or removes the file when it
  // is empty. A file that cannot take that place is kept where it is.
  DataPlacement Finish();

 private:
  std::string path_, target_;
  int targetMode_ = -1;
  bool open_ = false;
};

}  // namespace vx
