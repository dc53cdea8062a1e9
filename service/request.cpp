// Remote requests; see request.h.
#include "service/request.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "service/naming.h"

namespace serve {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = char(toupper(uint8_t(c)));
  return s;
}

// Numbers compare by value: O09999 is O9999.
std::string Digits(const std::string& number) {
  // "0099" gives "99"; all zeros or an empty string give "0", so O0 and O000 match.
  size_t nz = number.find_first_not_of('0');
  return nz == std::string::npos ? "0" : number.substr(nz);
}

// The prefix must be followed by '/', so "/srv/progs2/a" is not inside "/srv/progs", and a folder
// is not inside itself.
bool Inside(const std::string& folder, const std::string& path) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// The block must not be followed by a digit: with "N12", "N12 G0" matches but "N120 G0" does not.
// The caller passes the line upper-cased.
bool IsBlockStart(const std::string& line, const std::string& block) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line.compare(i, block.size(), block) != 0) return false;
  size_t after = i + block.size();
  return after == line.size() || !isdigit(uint8_t(line[after]));
}

}  // namespace

Request ParseRequest(const std::string& content, const RequestForm& form) {
  Request r;
  std::string number = ProgramNumber(content);
  std::string own = form.program;
  // A configured "O9999" or ":9999" is compared by its digits only, so a received O09999 is a
  // request.
  if (!own.empty() && (own[0] == 'O' || own[0] == 'o' || own[0] == ':')) own = own.substr(1);
  // Any other number leaves isRequest false, and no comment is read.
  if (number.empty() || Digits(number) != Digits(own)) return r;
  r.isRequest = true;
  std::string progKey = Upper(form.programKey) + "=", blockKey = Upper(form.blockKey) + "=";
  // Every word inside parentheses, wherever the comments are.
  for (size_t open = content.find('('); open != std::string::npos; open = content.find('(', open + 1)) {
    // A comment ends at ')' or, when unclosed, at the end of its line.
    size_t close = content.find_first_of(")\r\n", open + 1);
    if (close == std::string::npos) close = content.size();
    std::string inside = content.substr(open + 1, close - open - 1);
    size_t pos = 0;
    while (pos < inside.size()) {
      size_t start = inside.find_first_not_of(" \t", pos);
      if (start == std::string::npos) break;
      size_t end = inside.find_first_of(" \t", start);
      if (end == std::string::npos) end = inside.size();
      std::string word = inside.substr(start, end - start);
      pos = end;
      // A word without '=' gives an empty key, because find+1 wraps npos to 0, and is ignored.
      // Keys match in any case, and a later key overwrites an earlier one: "(PRG=1234 BL=n1200)"
      // gives program "1234" and block "N1200".
      std::string key = Upper(word.substr(0, word.find('=') + 1));
      std::string value = word.find('=') == std::string::npos ? "" : word.substr(word.find('=') + 1);
      if (key == progKey) r.program = value;
      if (key == blockKey) r.block = Upper(value);
    }
  }
  if (r.program.empty()) {
    r.error = "a request without " + progKey + "NAME";
    return r;
  }
  // "(PRG=dirlist)" also asks for the listing.
  r.listing = Upper(r.program) == Upper(form.listWord);
  // "N1200" passes; "N" or "N12A" sets error.
  if (!r.block.empty() && (r.block[0] != 'N' || r.block.size() < 2 ||
                           r.block.find_first_not_of("0123456789", 1) != std::string::npos))
    r.error = "the block " + r.block + " is not N and digits";
  if (r.listing && !r.block.empty()) r.error = "a listing has no blocks";
  return r;
}

Resolved ResolveProgram(const std::string& folder, const std::string& name) {
  Resolved r;
  r.refused = true;
  // Cheapest checks come first: empty, absolute, any "..", then the plain-name rule. A name that
  // fails any of them is refused and never looked up.
  if (name.empty()) return r.why = "no program named", r;
  if (name[0] == '/') return r.why = "an absolute path (" + name + ")", r;
  if (name.find("..") != std::string::npos)
    return r.why = "a path leaving the program folder (" + name + ")", r;
  if (!PlainName(name)) return r.why = "not a plain file name (" + name + ")", r;
  char real[PATH_MAX];
  // The folder is resolved once, so the final Inside test compares real paths.
  if (!realpath(folder.c_str(), real)) return r.why = "the program folder " + folder + " is not there", r;
  std::string base = real;
  std::vector<std::string> candidates;
  // An all-digit name is a program number: "1234" looks for "O1234.nc", then "1234.nc".
  if (name.find_first_not_of("0123456789") == std::string::npos)
    candidates = {"O" + name + ".nc", name + ".nc"};
  else
    candidates = {name};
  // The exact name first, then any case (controls punch upper case).
  std::vector<std::string> entries;
  if (DIR* d = opendir(base.c_str())) {
    while (dirent* e = readdir(d)) entries.push_back(e->d_name);
    closedir(d);
  }
  // Sorted so that among several case-insensitive matches the first in order is picked each time.
  std::sort(entries.begin(), entries.end());
  for (const std::string& want : candidates) {
    std::string found;
    for (const std::string& e : entries)
      if (e == want) found = e;
    for (const std::string& e : entries)
      if (found.empty() && Upper(e) == Upper(want)) found = e;
    if (found.empty()) continue;
    std::string path = base + "/" + found;
    // realpath follows symbolic links, so a plain-named link pointing out of the folder is
    // refused.
    if (!realpath(path.c_str(), real) || !Inside(base, real))
      return r.why = found + " leads outside the program folder", r;
    struct stat st;
    if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return r.why = found + " is not a plain file", r;
    r.refused = false;
    r.path = real;
    return r;
  }
  // Not finding the program is no refusal: why explains it and path stays empty.
  r.refused = false;
  r.why = "no program " + name + " in " + folder;
  return r;
}

std::string Listing(const std::string& folder, const std::string& machine) {
  std::vector<std::pair<std::string, long long>> files;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      struct stat st;
      // Uses lstat, so symbolic links and anything but regular files are left out.
      if (n[0] == '.' || !PlainName(n) || lstat((folder + "/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        continue;
      files.push_back({n, (long long)st.st_size});
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  // Comment text in upper case, without parentheses of its own.
  auto clean = [](std::string s) {
    // Parentheses become '-' so a name cannot end its comment early: "a(1).nc" lists as "A-1-.NC".
    for (char& c : s) c = c == '(' || c == ')' ? '-' : char(toupper(uint8_t(c)));
    return s;
  };
  // Gives, for instance, "%", "(PROGRAMS OF MILL-3: 2)", one "(NAME SIZE)" line per file, then
  // "%".
  std::string out = "%\n(" + clean("programs of " + machine) + ": " + std::to_string(files.size()) + ")\n";
  for (auto& [n, size] : files) out += "(" + clean(n) + " " + std::to_string(size) + ")\n";
  return out + "%\n";
}

bool FromBlock(const std::string& program, const std::string& block, std::string* out) {
  out->clear();
  bool inBlocks = false, found = false;
  size_t pos = 0;
  while (pos < program.size()) {
    size_t end = program.find('\n', pos);
    // Each line keeps its newline, so the output keeps the program's own line ends.
    end = end == std::string::npos ? program.size() : end + 1;
    std::string line = program.substr(pos, end - pos);
    pos = end;
    size_t first = line.find_first_not_of(" \t");
    // The first line starting with N or n ends the header; the lines before it are copied as they
    // are.
    if (!inBlocks && first != std::string::npos && (line[first] == 'N' || line[first] == 'n'))
      inBlocks = true;
    if (inBlocks && !found && IsBlockStart(Upper(line), block)) found = true;
    // Numbered lines before the wanted block are skipped, and everything from it onward is copied.
    // If it is never found, out holds only the header and false is returned.
    if (!inBlocks || found) *out += line;
  }
  return found;
}

}  // namespace serve
