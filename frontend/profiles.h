// Machine profiles: commented TOML settings forms with a description, shipped
// with vx and kept by the user in ~/.config/varnolix/. A user's profile of
// the same name comes first.
#pragma once
#include <string>
#include <vector>

namespace vx {

struct ProfileInfo {
  std::string name;  // the file name without .toml
  std::string path;
  std::string description;
  bool user = false;      // from the user's folder
  bool shadowed = false;  // a user profile of the same name comes first
};

// Profiles in the given folders, the first folder's first; sorted by name
// within each. Folders that do not exist are passed over.
std::vector<ProfileInfo> ListProfiles(const std::string& userDir, const std::string& shippedDir);

// The file a --profile argument names: a path when it holds a slash or ends
// in .toml, else a profile by name. Throws SettingsError that lists the
// profiles there are.
std::string ResolveProfile(const std::string& arg, const std::string& userDir, const std::string& shippedDir);

}  // namespace vx
