// Finding and listing machine profiles; see profiles.h.
#include "frontend/profiles.h"

#include <dirent.h>
#include <algorithm>

#include "frontend/paths.h"
#include "frontend/settings_file.h"

namespace vx {

namespace {

// Lists the entries that end in .toml and have a name before it, so a bare ".toml" is passed over.
// A profile whose file fails to load is still listed, with the error as its description. A folder
// that cannot be opened gives an empty list.
std::vector<ProfileInfo> InDir(const std::string& dir, bool user) {
  std::vector<ProfileInfo> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".toml") != 0) continue;
    ProfileInfo p;
    p.name = name.substr(0, name.size() - 5);
    p.path = dir + "/" + name;
    p.user = user;
    try {
      p.description = LoadSettingsFile(p.path).description;
    } catch (const SettingsError& err) {
      p.description = std::string("(cannot be used: ") + err.what() + ")";
    }
    out.push_back(p);
  }
  closedir(d);
  // readdir gives no order, so each folder's profiles are sorted by name here.
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.name < b.name; });
  return out;
}

}  // namespace

// Compares every shipped profile with every user profile by name; a match marks the shipped one
// shadowed but keeps it in the list.
std::vector<ProfileInfo> ListProfiles(const std::string& userDir, const std::string& shippedDir) {
  std::vector<ProfileInfo> user = InDir(userDir, true);
  // An empty shippedDir means no shipped profiles, and no folder is opened for it.
  std::vector<ProfileInfo> shipped =
      shippedDir.empty() ? std::vector<ProfileInfo>{} : InDir(shippedDir, false);
  for (ProfileInfo& s : shipped)
    for (const ProfileInfo& u : user)
      if (u.name == s.name) s.shadowed = true;
  user.insert(user.end(), shipped.begin(), shipped.end());
  return user;
}

std::string ResolveProfile(const std::string& arg, const std::string& userDir,
                           const std::string& shippedDir) {
  bool isPath =
      arg.find('/') != std::string::npos || (arg.size() > 5 && arg.compare(arg.size() - 5, 5, ".toml") == 0);
  // A path is returned as given, without checking that the file exists.
  if (isPath) return arg;
  // Only an entry that is not shadowed matches, so for a name found in both folders the user's
  // file is returned.
  for (const ProfileInfo& p : ListProfiles(userDir, shippedDir))
    if (p.name == arg && !p.shadowed) return p.path;
  std::string names;
  // Lists again to name every usable profile in the error, the user's first.
  for (const ProfileInfo& p : ListProfiles(userDir, shippedDir))
    if (!p.shadowed) names += (names.empty() ? "" : ", ") + p.name;
  throw SettingsError("no profile called '" + arg + "'" +
                      (names.empty() ? std::string("; no profiles were found") : "; there are: " + names) +
                      " (vx profiles lists them; your own go in " + userDir + ")");
}

}  // namespace vx
