// `vx ports` on a made-up /dev and /sys: which devices count, what is known
// of a USB adapter, and the latency warning with how to lower it.
#include "frontend/ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace vx {
namespace {

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text << "\n";
}

TEST(Ports, ListsRealPortsWithAdapterDetailsAndWarnsOfAHighLatencyTimer) {
  fs::path root = fs::temp_directory_path() / ("vx-ports-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::path dev = root / "dev", sys = root / "sys";
  for (const char* name : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0", "tty0", "ttyUSBx"}) Write(dev / name, "");
  fs::create_directories(dev / "serial/by-id");
  fs::create_symlink("../../ttyUSB0", dev / "serial/by-id/usb-Maker_Adapter_A1-if00-port0");
  Write(sys / "class/tty/ttyS0/type", "4");  // a UART
  Write(sys / "class/tty/ttyS1/type", "0");  // a name without one
  fs::path usb = sys / "devices/usb1/1-1";
  Write(usb / "idVendor", "0403");
  Write(usb / "idProduct", "6001");
  Write(usb / "product", "USB UART");
  Write(usb / "1-1:1.0/ttyUSB0/latency_timer", "16");
  fs::create_directories(sys / "bus/usb-serial/drivers/ftdi_sio");
  fs::create_symlink(fs::path("../../../../../bus/usb-serial/drivers/ftdi_sio"),
                     usb / "1-1:1.0/ttyUSB0/driver");
  fs::create_directories(sys / "class/tty/ttyUSB0");
  fs::create_symlink(usb / "1-1:1.0/ttyUSB0", sys / "class/tty/ttyUSB0/device");

  // A UART as newer kernels show it: its tty's device is a generic "port",
  // under a generic "ctrl", under the driver a person knows.
  fs::path uartDir = sys / "devices/pnp0/00:00";
  for (auto [at, driver] : {std::pair{"00:00:0/00:00:0.0", "port"}, {"00:00:0", "ctrl"}, {"", "serial"}}) {
    fs::create_directories(sys / "bus/drivers" / driver);
    fs::create_directories(uartDir / at);
    fs::create_symlink(sys / "bus/drivers" / driver, uartDir / at / "driver");
  }
  fs::create_symlink(uartDir / "00:00:0/00:00:0.0", sys / "class/tty/ttyS0/device");

  std::vector<PortInfo> ports = ScanPorts(dev.string(), sys.string());
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].device, (dev / "ttyACM0").string());
  EXPECT_EQ(ports[1].device, (dev / "ttyS0").string());
  EXPECT_EQ(ports[1].driver, "serial");
  const PortInfo& usbPort = ports[2];
  EXPECT_EQ(usbPort.driver, "ftdi_sio");
  EXPECT_EQ(usbPort.latencyMs, 16);
  EXPECT_EQ(usbPort.byId, (dev / "serial/by-id/usb-Maker_Adapter_A1-if00-port0").string());
  EXPECT_NE(usbPort.product.find("USB UART (0403:6001)"), std::string::npos);

  std::string text = FormatPorts(ports);
  EXPECT_NE(text.find("ttyS0  built-in serial port (driver serial)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ttyUSB0  FTDI USB serial adapter (driver ftdi_sio)  USB UART"), std::string::npos)
      << text;
  EXPECT_NE(text.find("about 15 characters can leave after the machine's XOFF"), std::string::npos) << text;
  EXPECT_NE(text.find("echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer"),
            std::string::npos);
  EXPECT_NE(text.find("DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\""), std::string::npos);
  // A timer already lowered gives no warning.
  ports[2].latencyMs = 1;
  EXPECT_EQ(FormatPorts(ports).find("warning"), std::string::npos);
  fs::remove_all(root);
}

}  // namespace
}  // namespace vx
