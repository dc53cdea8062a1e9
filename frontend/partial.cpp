// The temporary file of a receive; see partial.h.
#include "frontend/partial.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <system_error>

namespace vx {

namespace {

constexpr const char* kMark = ".vx-";
constexpr const char* kEnd = ".part";

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The vx id in a temporary file's name, or -1 for any other name.
pid_t OwnerOf(const std::string& name) {
  size_t endLen = strlen(kEnd), markLen = strlen(kMark);
  if (name.size() <= endLen || name[0] != '.' || name.compare(name.size() - endLen, endLen, kEnd) != 0)
    return -1;
  std::string rest = name.substr(0, name.size() - endLen);
  size_t mark = rest.rfind(kMark);
  if (mark == std::string::npos || mark < 2) return -1;  // no file name before it
  std::string digits = rest.substr(mark + markLen);
  if (digits.empty() || digits.size() > 7 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return -1;
  return pid_t(std::stol(digits));
}

std::string CommandOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Whether a vx with this id still runs. A process of that id that is
// another program means the id was used again. When it cannot be told, it
// counts as running: better not to call a receive going on a leftover.
bool VxRuns(pid_t pid) {
  if (pid == getpid()) return false;  // this run has made no file yet
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  std::string command = CommandOf(std::to_string(pid));
  return command.empty() || command == CommandOf("self");
}

}  // namespace

std::string PartialPath(const std::string& target, pid_t pid) {
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return folder + "." + name + kMark + std::to_string(pid) + kEnd;
}

std::vector<Leftover> FindLeftovers(const std::string& folder) {
  std::vector<Leftover> found;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return found;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    pid_t pid = OwnerOf(name);
    if (pid <= 0) continue;
    std::string path = (folder == "/" ? "" : folder) + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || VxRuns(pid)) continue;
    found.push_back({path, uint64_t(st.st_size)});
  }
  closedir(dir);
  std::sort(found.begin(), found.end(), [](const Leftover& a, const Leftover& b) { return a.path < b.path; });
  return found;
}

std::string LeftoverNotice(const Leftover& l) {
  return "an earlier receive that did not finish left " + BytesText(l.bytes) + " in " + l.path;
}

PartialFile::~PartialFile() {
  if (open_) Finish();
}

void PartialFile::Create(const std::string& path, const std::string& target, int targetMode) {
  // A replacement is readable by its owner alone until it has the old
  // file's permissions, which the umask must not narrow.
  int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, targetMode < 0 ? 0666 : 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  // varnolix must be able to write it, whatever the old file allowed.
  if (targetMode >= 0) (void)fchmod(fd, mode_t(targetMode) | S_IRUSR | S_IWUSR);
  close(fd);
  path_ = path;
  target_ = target;
  targetMode_ = targetMode;
  open_ = true;
}

DataPlacement PartialFile::Finish() {
  DataPlacement d;
  if (!open_) return d;
  open_ = false;
  struct stat st;
  if (lstat(path_.c_str(), &st) != 0 || st.st_size == 0) {
    unlink(path_.c_str());
    d.place = DataPlace::NothingStored;
    return d;
  }
  d.bytes = uint64_t(st.st_size);
  // On the disk before it takes the old file's place, so that a power cut
  // leaves one of the two whole. Lines that may not be there stay aside.
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  int synced = fd >= 0 && fsync(fd) == 0 ? 0 : errno;
  if (fd >= 0) close(fd);
  if (synced == 0 && targetMode_ >= 0 && (targetMode_ & 0600) != 0600)
    (void)chmod(path_.c_str(), mode_t(targetMode_));
  if (synced != 0 || rename(path_.c_str(), target_.c_str()) != 0) {
    d.place = DataPlace::KeptAside;
    d.keptAt = path_;
    d.keptWhy = synced != 0 ? std::string("it could not be written to the disk: ") + std::strerror(synced)
                            : std::strerror(errno);
    return d;
  }
  fd = open(Folder(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)fsync(fd);
    close(fd);
  }
  d.place = DataPlace::Replaced;
  return d;
}

}  // namespace vx
