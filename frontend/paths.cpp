// Locations vx depends on; see paths.h.
#include "frontend/paths.h"

#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>

namespace vx {

std::string ExeDir() {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so the string is built from the returned length n; a failed
  // read falls back to the current folder.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string exe(buf, size_t(n));
  return exe.substr(0, exe.rfind('/'));
}

std::string UserConfigDir() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/varnolix";
  const char* home = getenv("HOME");
  // Without HOME the path becomes relative to the current folder: "./.config/varnolix".
  return std::string(home && *home ? home : ".") + "/.config/varnolix";
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string ShippedProfileDir() {
  std::string exe = ExeDir();
  char real[PATH_MAX], build[PATH_MAX];
  std::string installed = exe + "/../share/varnolix/profiles";
  if (IsDirectory(installed)) return realpath(installed.c_str(), real) ? std::string(real) : installed;
  // Both sides go through realpath, so a build folder reached through a symlink still matches;
  // VX_BUILD_DIR and VX_SOURCE_DIR are macros this file does not define.
  if (realpath(exe.c_str(), real) && realpath(VX_BUILD_DIR, build) && std::string(real) == build &&
      IsDirectory(VX_SOURCE_DIR "/profiles"))
    return VX_SOURCE_DIR "/profiles";
  return "";
}

std::string FindTransferProgram() {
  std::string beside = ExeDir() + "/varnolix";
  // A varnolix beside vx wins over any on PATH.
  if (IsExecutableFile(beside)) return beside;
  const char* path = getenv("PATH");
  std::string p = path ? path : "";
  size_t start = 0;
  // Using <= lets the entry after the last colon be read; empty entries, as in "/bin::/usr/bin",
  // are skipped rather than taken as the current folder.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (!dir.empty() && IsExecutableFile(dir + "/varnolix")) return dir + "/varnolix";
    start = end + 1;
  }
  return "";
}

}  // namespace vx
