// The idle cost of the shop-floor service: vx serve with N machines (32 by
// default) listening on pseudo-terminals that stay silent, and the CPU time
// and wake-ups of the service and all its varnolix processes over a window,
// as a share of one core and per second. Figures only; it never fails on a
// time.
//
//   service-idle --bin BUILD [--machines N] [--seconds S] [--warmup S] [--page none|idle|watched]
//
// --page idle serves the shop-floor page with nobody looking; watched holds
// one live stream open (a page left open in a browser) through the window.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/procs.h"
#include "posix/clock.h"
#include "posix/pty.h"

namespace {

// The processes of the service: itself and its children (the varnolix of
// every machine), as /proc lists them now.
std::vector<pid_t> Family(pid_t service) {
  std::vector<pid_t> out = {service};
  std::string dir = "/proc/" + std::to_string(service) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(dir + "/" + e->d_name + "/children");
      for (pid_t p; in >> p;) out.push_back(p);
    }
    closedir(d);
  }
  return out;
}

struct Sample {
  int64_t cpuNs = 0;
  long long sleeps = 0;
  size_t processes = 0;
};

// The service alone (children false) or its varnolix processes.
Sample Take(pid_t service, bool children) {
  Sample s;
  for (pid_t p : Family(service)) {
    if ((p == service) == children) continue;
    int64_t cpu = bench::CpuNs(p);
    long long sl = bench::Sleeps(p);
    if (cpu < 0 || sl < 0) continue;
    s.cpuNs += cpu;
    s.sleeps += sl;
    ++s.processes;
  }
  return s;
}

// A loopback port nobody listens on now.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// The page's live stream, as a browser holds it open; the socket, read without waiting.
int OpenStream(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  for (int tries = 0; tries < 50; ++tries) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS) break;
    usleep(100 * 1000);
  }
  usleep(100 * 1000);
  const char ask[] = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (write(fd, ask, sizeof ask - 1) != ssize_t(sizeof ask - 1)) fprintf(stderr, "service-idle: no stream\n");
  return fd;
}

double Seconds() { return double(posix::MonotonicNowNs()) / double(posix::kNsPerS); }

}  // namespace

int main(int argc, char** argv) {
  std::string bin;
  int machines = 32;
  double seconds = 10, warmup = 3;
  std::string page = "none";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--bin")
      bin = argv[i + 1];
    else if (a == "--machines")
      machines = atoi(argv[i + 1]);
    else if (a == "--seconds")
      seconds = atof(argv[i + 1]);
    else if (a == "--warmup")
      warmup = atof(argv[i + 1]);
    else if (a == "--page")
      page = argv[i + 1];
  }
  if (bin.empty() || machines < 1 || (page != "none" && page != "idle" && page != "watched")) {
    fprintf(stderr,
            "usage: service-idle --bin BUILD [--machines N] [--seconds S] [--warmup S] [--page "
            "none|idle|watched]\n");
    return 2;
  }
  char tmpl[] = "/tmp/vx-service-idle-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  std::vector<posix::PtyPair> lines(static_cast<size_t>(machines));
  std::ostringstream config;
  config << "state_dir = \"" << dir << "/state\"\nruntime_dir = \"" << dir << "/run\"\n";
  int port = page == "none" ? 0 : FreePort();
  if (port) config << "[web]\nlisten = \"127.0.0.1:" << port << "\"\n";
  for (int i = 0; i < machines; ++i) {
    std::string why;
    if (!posix::OpenPtyPair(&lines[size_t(i)], true, &why)) {
      fprintf(stderr, "service-idle: %s\n", why.c_str());
      return 1;
    }
    std::string name = "m" + std::to_string(i + 1);
    mkdir((dir + "/" + name).c_str(), 0755);
    config << "[[machine]]\nname = \"" << name << "\"\nport = \"" << lines[size_t(i)].slavePath
           << "\"\nprofile = \"" BENCH_SOURCE_DIR "/profiles/fanuc-iso.toml\"\nprograms = \"" << dir << "/"
           << name << "\"\nreceived = \"" << dir << "/" << name << "/in\"\n";
  }
  std::ofstream(dir + "/shop.toml") << config.str();
  bench::SpawnRequest request;
  request.argv = {bin + "/vx", "serve", "--config", dir + "/shop.toml"};
  request.env = {{"XDG_CONFIG_HOME", dir + "/config"}};
  pid_t service = bench::Spawn(request);
  if (service < 0) return 1;
  // Every machine's varnolix started and waiting for its first character.
  double until = Seconds() + 30;
  while (Family(service).size() < size_t(machines) + 1 && Seconds() < until) usleep(100 * 1000);
  size_t running = Family(service).size() - 1;
  int stream = page == "watched" ? OpenStream(port) : -1;
  usleep(useconds_t(warmup * 1e6));
  Sample a[2] = {Take(service, false), Take(service, true)};
  double t0 = Seconds();
  usleep(useconds_t(seconds * 1e6));
  Sample b[2] = {Take(service, false), Take(service, true)};
  double t1 = Seconds();
  // What the stream brought: drained, so the service never waits on it.
  if (stream >= 0) {
    char buf[65536];
    while (read(stream, buf, sizeof buf) > 0) {
    }
    close(stream);
  }
  bench::EndProcess(service, 15000);
  double window = t1 - t0;
  printf("#### Service idle cost: %d machines listening (%zu varnolix running), %.1f s window, page: %s\n\n",
         machines, running, window,
         page == "none"   ? "not served"
         : page == "idle" ? "served, nobody looking"
                          : "one live stream open");
  printf("| processes | count | CPU (share of one core) | wake-ups per second |\n|---|---|---|---|\n");
  const char* names[2] = {"vx serve", "varnolix"};
  for (int i = 0; i < 3; ++i) {
    Sample from = i < 2 ? a[i] : Sample{a[0].cpuNs + a[1].cpuNs, a[0].sleeps + a[1].sleeps, 0};
    Sample to =
        i < 2 ? b[i]
              : Sample{b[0].cpuNs + b[1].cpuNs, b[0].sleeps + b[1].sleeps, b[0].processes + b[1].processes};
    printf("| %s | %zu | %.3f %% | %.1f |\n", i < 2 ? names[i] : "together", to.processes,
           double(to.cpuNs - from.cpuNs) / 1e9 / window * 100, double(to.sleeps - from.sleeps) / window);
  }
  for (auto& l : lines) {
    close(l.master);
    close(l.slave);
  }
  std::string rm = "rm -rf '" + dir + "'";
  return system(rm.c_str()) == 0 ? 0 : 1;
}
