// Naming and storing punched programs; see naming.h.
#include "service/naming.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace serve {

namespace {

// Uses lstat, so a dangling symbolic link still counts as taken and is never written through.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Compares to the end of both files, so files of different lengths differ; a file that cannot be
// opened counts as different.
bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::istreambuf_iterator<char> ia(fa), ib(fb), end;
  return std::equal(ia, end, ib, end);
}

// name split at its last dot: "O1234" ".nc".
std::pair<std::string, std::string> Split(const std::string& name) {
  // Only the last dot counts: "a.b.nc" gives "a.b" and ".nc". A leading dot is no extension, so
  // ".nc" gives ".nc" and "".
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// name, or name with -2, -3 ... before its extension, whichever is free.
std::string FreeName(const std::string& folder, const std::string& name) {
  if (!Exists(folder + "/" + name)) return name;
  auto [stem, ext] = Split(name);
  // If "O1234.nc" is taken, "O1234-2.nc" is tried, then "O1234-3.nc", and so on until one is free.
  for (int i = 2;; ++i) {
    std::string candidate = stem + "-" + std::to_string(i) + ext;
    if (!Exists(folder + "/" + candidate)) return candidate;
  }
}

// Backups of name beyond the newest keep are removed.
void PruneBackups(const std::string& folder, const std::string& name, int keep) {
  // keep 0 or below keeps every backup.
  if (keep <= 0) return;
  auto [stem, ext] = Split(name);
  std::vector<std::string> backups;
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // stem.YYYYMMDD-HHMMSS[-k]ext
    if (n.size() < stem.size() + 16 + ext.size() || n.compare(0, stem.size() + 1, stem + ".") != 0) continue;
    // For "O1234.nc" the shortest accepted name, "O1234.20261213-094501.nc", is 5+16+3 characters.
    // "O1234.20261213-094501-2.nc" passes too, while an incomplete-reception name such as
    // "O1234.aborted-…nc" fails the digit test below.
    if (n.compare(n.size() - ext.size(), ext.size(), ext) != 0) continue;
    std::string stamp = n.substr(stem.size() + 1, 15);
    if (stamp[8] != '-' || std::count_if(stamp.begin(), stamp.end(), ::isdigit) != 14) continue;
    backups.push_back(n);
  }
  closedir(d);
  std::sort(backups.begin(), backups.end());  // the stamp orders them
  // The stamps sort as text in time order, so the first entries are the oldest: five backups with
  // keep 3 unlink the first two.
  for (size_t i = 0; i + size_t(keep) < backups.size(); ++i) unlink((folder + "/" + backups[i]).c_str());
}

}  // namespace

std::string ProgramNumber(const std::string& content) {
  size_t pos = 0;
  // At most 8 lines are examined, blank and comment lines included; a run of CR and LF characters
  // counts as one break.
  for (int looked = 0; pos < content.size() && looked < 8; ++looked) {
    size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(pos, end - pos);
    pos = content.find_first_not_of("\r\n", end);
    if (pos == std::string::npos) pos = content.size();
    size_t i = line.find_first_not_of(" \t%");
    if (i == std::string::npos) continue;  // blank, or the tape's %
    char c = line[i];
    if (c == '(' || c == ';') continue;  // a comment before the number
    // The first line that is not blank, a tape mark or a comment decides; any word there but O, o
    // or : means no number.
    if (c != 'O' && c != 'o' && c != ':') return "";
    size_t digits = i + 1;
    while (digits < line.size() && isdigit(uint8_t(line[digits]))) ++digits;
    // "O0012 (BRACKET)" gives "0012" with its zeros kept; "O" alone or "OX" gives "".
    return digits > i + 1 ? line.substr(i + 1, digits - i - 1) : "";
  }
  return "";
}

std::string Stamp(time_t t) {
  tm local{};
  localtime_r(&t, &local);
  char buf[32];
  strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

std::string FillPattern(const std::string& pattern, const std::string& number, const std::string& machine,
                        const std::string& stamp) {
  std::string out;
  // Each placeholder is matched at the current position, and anything else, including an unknown
  // "{word}", is copied literally. "O{number}.nc" with number "1234" gives "O1234.nc"; an empty
  // number gives "O.nc".
  for (size_t i = 0; i < pattern.size();) {
    bool filled = false;
    for (auto [word, value] : {std::pair<const char*, const std::string*>{"{number}", &number},
                               {"{machine}", &machine},
                               {"{stamp}", &stamp}}) {
      size_t n = strlen(word);
      if (pattern.compare(i, n, word) == 0) {
        out += *value;
        i += n;
        filled = true;
        break;
      }
    }
    if (!filled) out += pattern[i++];
  }
  return out;
}

std::string IncompleteName(const std::string& name, const std::string& result, const std::string& stamp) {
  auto [stem, ext] = Split(name);
  return stem + "." + result + "-" + stamp + ext;
}

std::string BackupName(const std::string& name, const std::string& stamp) {
  auto [stem, ext] = Split(name);
  return stem + "." + stamp + ext;
}

StoreResult StoreUnique(const std::string& temp, const std::string& folder, const std::string& name) {
  StoreResult r;
  r.path = folder + "/" + FreeName(folder, name);
  // link refuses to replace what another process put there in between.
  if (link(temp.c_str(), r.path.c_str()) != 0 && rename(temp.c_str(), r.path.c_str()) != 0) {
    // When link fails, rename is tried. When both fail, path points at temp and error says why.
    r.error = "cannot store " + r.path + ": " + std::strerror(errno) + "; it stays in " + temp;
    r.path = temp;
    return r;
  }
  // After a link the program has two names; removing temp leaves only the stored one.
  unlink(temp.c_str());
  return r;
}

StoreResult StoreProgram(const std::string& temp, const std::string& folder, const std::string& name,
                         int keepBackups) {
  std::string target = folder + "/" + name;
  struct stat st;
  // Nothing of that name is there, so the program is stored under it, or under a free variant if
  // one appeared in between.
  if (lstat(target.c_str(), &st) != 0) return StoreUnique(temp, folder, name);
  StoreResult r;
  r.path = target;
  // Only a regular file can be unchanged; any other entry of that name takes the backup path.
  if (S_ISREG(st.st_mode) && SameBytes(temp, target)) {
    r.unchanged = true;
    unlink(temp.c_str());
    return r;
  }
  // The old file stays under a name stamped with its own time, then the new
  // one takes its place in one rename.
  r.backup = folder + "/" + FreeName(folder, BackupName(name, Stamp(st.st_mtime)));
  // After a link the old file has both names, so the rename below swaps in the new program with no
  // moment when target is missing. Renaming target to the backup is the fallback.
  if (link(target.c_str(), r.backup.c_str()) != 0 && rename(target.c_str(), r.backup.c_str()) != 0) {
    r.error = "cannot keep " + target + " as " + r.backup + ": " + std::strerror(errno);
    r.backup.clear();
    // Nothing is overwritten: the new program goes under a name of its own.
    StoreResult aside = StoreUnique(temp, folder, name);
    aside.error = r.error + (aside.error.empty() ? "; stored as " + aside.path : "; " + aside.error);
    return aside;
  }
  // A failure here leaves the new program in temp; the old file stays reachable under the backup
  // name.
  if (rename(temp.c_str(), target.c_str()) != 0) {
    r.error = "cannot store " + target + ": " + std::strerror(errno) + "; it stays in " + temp;
    r.path = temp;
    return r;
  }
  // Pruning runs only after a successful replacement, the one path that adds a backup.
  PruneBackups(folder, name, keepBackups);
  return r;
}

}  // namespace serve
