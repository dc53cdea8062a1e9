// Finding serial devices; see ports.h.
#include "frontend/ports.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "frontend/settings_form.h"

namespace vx {

namespace {

// A file that cannot be opened or read yields an empty string, which the callers take as absent.
std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

std::string Real(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : "";
}

// With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole string is returned; an
// empty result from Real stays empty.
std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// At least one digit must follow the prefix: "ttyS" alone is rejected, "ttyS12" accepted.
bool Numbered(const std::string& name, const std::string& prefix) {
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         std::all_of(name.begin() + long(prefix.size()), name.end(), ::isdigit);
}

std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// Natural order: ttyS2 before ttyS10.
bool Before(const PortInfo& a, const PortInfo& b) {
  auto split = [](const std::string& s) {
    // The trailing digits become a number, so "/dev/ttyS10" splits into ("/dev/ttyS", 10) and
    // sorts after ("/dev/ttyS", 2); a name without digits gets -1 and comes before its numbered
    // kin.
    size_t i = s.find_last_not_of("0123456789") + 1;
    return std::make_pair(s.substr(0, i), i < s.size() ? std::stol(s.substr(i)) : -1L);
  };
  return split(a.device) < split(b.device);
}

std::string Product(const std::string& deviceDir) {
  // The USB device is a few levels above the tty's device folder.
  std::string dir = deviceDir;
  // Each pass strips one folder, at most five, and stops at the first folder holding idVendor;
  // when none has it the product is empty.
  for (int up = 0; up < 5 && dir.size() > 1; ++up) {
    std::string vendor = ReadLine(dir + "/idVendor");
    if (!vendor.empty()) {
      std::string name = ReadLine(dir + "/manufacturer");
      std::string product = ReadLine(dir + "/product");
      if (!product.empty()) name += (name.empty() ? "" : " ") + product;
      // Manufacturer and product are each left out when empty, so a folder with only the id files
      // gives "(VENDOR:ID)".
      return name + (name.empty() ? "" : " ") + "(" + vendor + ":" + ReadLine(dir + "/idProduct") + ")";
    }
    dir = dir.substr(0, dir.rfind('/'));
  }
  return "";
}

}  // namespace

std::string DriverText(const std::string& driver) {
  static const std::pair<const char*, const char*> known[] = {
      {"serial8250", "built-in serial port"},
      {"serial", "built-in serial port"},
      {"ftdi_sio", "FTDI USB serial adapter"},
      {"cp210x", "Silicon Labs CP210x USB serial adapter"},
      {"pl2303", "Prolific PL2303 USB serial adapter"},
      {"ch341", "WCH CH340/CH341 USB serial adapter"},
      {"cdc_acm", "USB serial device (CDC ACM)"},
      {"option", "USB modem"},
      {"usbserial_generic", "generic USB serial adapter"},
  };
  for (auto& [name, text] : known)
    if (driver == name) return std::string(text) + " (driver " + driver + ")";
  // An unknown driver is shown by name alone and no driver gives an empty text, while a known one
  // reads like "built-in serial port (driver serial8250)".
  return driver.empty() ? "" : "driver " + driver;
}

std::vector<PortInfo> ScanPorts(const std::string& devRoot, const std::string& sysRoot) {
  std::vector<PortInfo> ports;
  for (const std::string& name : List(devRoot)) {
    bool uart = Numbered(name, "ttyS");
    // Only ttyS, ttyUSB and ttyACM followed by digits are kept; uart marks the ttyS ones, the only
    // ones checked for a UART.
    if (!uart && !Numbered(name, "ttyUSB") && !Numbered(name, "ttyACM")) continue;
    std::string sys = sysRoot + "/class/tty/" + name;
    // Most ttyS names have no UART behind them: type 0 is "unknown".
    if (uart && ReadLine(sys + "/type") == "0") continue;
    // A ttyS whose type file cannot be read is passed over too, so a sysfs tree without that file
    // lists no ttyS at all.
    if (uart && ReadLine(sys + "/type").empty()) continue;
    PortInfo p;
    p.device = devRoot + "/" + name;
    std::string deviceDir = Real(sys + "/device");
    if (!deviceDir.empty()) {
      // Newer kernels put generic "port" and "ctrl" devices between the tty
      // and its UART: the driver a person knows is above them.
      std::string dir = deviceDir;
      p.driver = Base(Real(dir + "/driver"));
      // Real resolves each added "/..", so up to three parents are tried while the driver's name
      // is still port or ctrl.
      for (int up = 0; up < 3 && (p.driver == "port" || p.driver == "ctrl"); ++up) {
        dir += "/..";
        p.driver = Base(Real(dir + "/driver"));
      }
      p.product = Product(deviceDir);
      std::string latency = ReadLine(sys + "/device/latency_timer");
      // Only an all-digit value is taken; otherwise latencyMs stays -1 and FormatPorts prints no
      // timer lines.
      if (!latency.empty() && std::all_of(latency.begin(), latency.end(), ::isdigit)) {
        p.latencyMs = std::stoi(latency);
        p.latencyPath = "/sys/bus/usb-serial/devices/" + name + "/latency_timer";
      }
    }
    if (access(p.device.c_str(), R_OK | W_OK) != 0) {
      struct stat st;
      // Joining root's group is never the advice.
      group* g = stat(p.device.c_str(), &st) == 0 && st.st_gid != 0 ? getgrgid(st.st_gid) : nullptr;
      p.access = g ? std::string("you may not open it; join its group: sudo usermod -aG ") + g->gr_name +
                         " $USER (then log in again)"
                   : "you may not open it; ask whoever looks after this computer for access";
    }
    ports.push_back(p);
  }
  for (const std::string& id : List(devRoot + "/serial/by-id")) {
    // Each by-id entry is matched by the base name of what it resolves to; when several point at
    // one device, the last one read wins.
    std::string target = Base(Real(devRoot + "/serial/by-id/" + id));
    for (PortInfo& p : ports)
      if (Base(p.device) == target) p.byId = devRoot + "/serial/by-id/" + id;
  }
  std::sort(ports.begin(), ports.end(), Before);
  return ports;
}

std::string FormatPorts(const std::vector<PortInfo>& ports) {
  if (ports.empty())
    return "No serial ports found. Plug in the USB adapter, then look again; its name appears in "
           "/dev/serial/by-id.\n";
  std::string out;
  for (const PortInfo& p : ports) {
    out += p.device;
    if (!p.driver.empty()) out += "  " + DriverText(p.driver);
    if (!p.product.empty()) out += "  " + p.product;
    out += "\n";
    if (!p.byId.empty()) out += "    stable name: " + p.byId + "\n";
    if (p.latencyMs >= 0) {
      out += "    latency timer: " + std::to_string(p.latencyMs) + " ms\n";
      // Characters a machine's XOFF lets through before we see it, at 9600
      // baud (960 characters per second).
      int slip = p.latencyMs * 960 / 1000;
      // Integer arithmetic rounds down: 16 ms gives 16 * 960 / 1000 = 15 characters; timers of 0
      // to 3 ms get the timer line without the warning.
      if (p.latencyMs >= 4)
        out += "    warning: the adapter holds received bytes up to " + std::to_string(p.latencyMs) +
               " ms, so at 9600 baud about " + std::to_string(slip) +
               " characters can leave after the machine's XOFF before it is seen.\n"
               "    Lower it to 1 ms until the adapter is unplugged:\n"
               "      echo 1 | sudo tee " +
               p.latencyPath +
               "\n"
               "    or for good with a udev rule (/etc/udev/rules.d/99-serial-latency.rules):\n"
               "      ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"" +
               (p.driver.empty() ? std::string("ftdi_sio") : p.driver) + "\", ATTR{latency_timer}=\"1\"\n";
    }
    if (!p.access.empty()) out += "    " + p.access + "\n";
  }
  return out;
}

std::vector<NetworkPortInfo> FindNetworkPorts(const std::string& userDir) {
  std::vector<NetworkPortInfo> ports;
  auto add = [&ports](const std::string& url, const std::string& from) {
    // Only values containing "://" count as network ports, so a plain device path is passed over.
    if (url.find("://") == std::string::npos) return;
    for (NetworkPortInfo& p : ports)
      if (p.url == url) {
        // A URL named more than once is listed once, with each source added in the order found.
        p.from.push_back(from);
        return;
      }
    ports.push_back({url, {from}});
  };
  std::vector<std::string> files = List(userDir);
  // Sorting the names makes the order of ports and sources independent of the order readdir
  // returns them in.
  std::sort(files.begin(), files.end());
  for (const std::string& name : files) {
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".toml") != 0) continue;
    std::ifstream in(userDir + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    try {
      add(ParseSettingsToml(text.str(), name).portDevice, "profile " + name.substr(0, name.size() - 5));
    } catch (const SettingsError&) {
    }
  }
  // VARNOLIX_COM1 to VARNOLIX_COM9 are read after all files, so a URL named in both lists its
  // profile first.
  for (int n = 1; n <= 9; ++n) {
    std::string variable = "VARNOLIX_COM" + std::to_string(n);
    if (const char* value = getenv(variable.c_str())) add(value, variable);
  }
  return ports;
}

std::string FormatNetworkPorts(const std::vector<NetworkPortInfo>& ports) {
  if (ports.empty()) return "";
  std::string out = "\nNetwork ports you name (not looked for on the network):\n";
  for (const NetworkPortInfo& p : ports) {
    bool rfc2217 = p.url.compare(0, 10, "rfc2217://") == 0;
    out += p.url + "  " + (rfc2217 ? "RFC 2217 device server" : "raw TCP device server") + "  (";
    for (size_t i = 0; i < p.from.size(); ++i) out += (i ? ", " : "") + p.from[i];
    out += ")\n";
  }
  return out;
}

}  // namespace vx
