// The serial devices of this computer for `vx ports`: /dev/ttyS* that have a
// UART behind them, /dev/ttyUSB*, /dev/ttyACM*, with their stable names
// from /dev/serial/by-id, the driver and product from sysfs, whether the
// user may open them, and for USB adapters with a latency timer, a warning
// when it is high enough for characters to leave after a machine's XOFF.
#pragma once
#include <string>
#include <vector>

namespace vx {

struct PortInfo {
  std::string device;       // /dev/ttyUSB0
  std::string byId;         // /dev/serial/by-id/usb-..., when there is one
  std::string driver;       // ftdi_sio, cp210x, cdc_acm, serial8250 ...
  std::string product;      // from the USB device, when there is one
  int latencyMs = -1;       // the adapter's latency timer; -1 = none
  std::string latencyPath;  // where it is set
  std::string access;       // why the user may not open it; empty when they may
};

// Roots are "/dev" and "/sys" on a real system; tests pass their own trees.
std::vector<PortInfo> ScanPorts(const std::string& devRoot, const std::string& sysRoot);

// A driver as a person knows it: "FTDI USB serial adapter (driver ftdi_sio)".
std::string DriverText(const std::string& driver);

// The listing, with warnings and what to do about them.
std::string FormatPorts(const std::vector<PortInfo>& ports);

// A port across the network (tcp:// or rfc2217://) that the user names.
struct NetworkPortInfo {
  std::string url;
  std::vector<std::string> from;  // "profile mill", "VARNOLIX_COM2"
};

// The network ports named by the port key of the TOML files in userDir (the
// user's profiles and default.toml) and by VARNOLIX_COM1 to VARNOLIX_COM9.
// A file that does not read is passed over: vx ports is no settings check.
std::vector<NetworkPortInfo> FindNetworkPorts(const std::string& userDir);

// Their listing; empty when there are none.
std::string FormatNetworkPorts(const std::vector<NetworkPortInfo>& ports);

}  // namespace vx
