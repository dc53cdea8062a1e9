// Where vx finds things: its own folder, the user's configuration folder, the
// shipped profiles, and the transfer program.
#pragma once
#include <string>

namespace vx {

// The folder vx runs from (from /proc/self/exe).
std::string ExeDir();

// $XDG_CONFIG_HOME/varnolix, else ~/.config/varnolix.
std::string UserConfigDir();

// PREFIX/share/varnolix/profiles beside an installed vx; the source tree's
// profiles/ when vx runs from its build folder; empty when neither exists.
std::string ShippedProfileDir();

// varnolix beside vx, else the first on PATH; empty when there is none.
std::string FindTransferProgram();

bool IsDirectory(const std::string& path);
bool IsExecutableFile(const std::string& path);

}  // namespace vx
