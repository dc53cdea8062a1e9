// How fast the page answers with a long transfer log: a log of N rows
// (100,000 by default) over 32 machines, and the page's requests for its
// log screen (the first page, a machine, the failures, a day, a page deep
// in the past) and for the machines' view, each timed over repeats. The
// Api answers in-process, as civetweb's thread would call it. Figures only.
//
//   page-log [--rows N] [--repeats R]
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "posix/clock.h"
#include "service/translog.h"
#include "web/api.h"
#include "web/hub.h"
#include "web/view.h"

namespace {

constexpr int kMachines = 32;

double Ms() { return double(posix::MonotonicNowNs()) / 1e6; }

// Rows as the service writes them, a day's worth of transfers after another.
bool Fill(const std::string& path, int rows) {
  {
    // The braces end this TransferLog's lifetime before the raw sqlite3 connection below opens the
    // same file; the log is used only to create the schema and write the first row.
    serve::TransferLog log(path);  // makes the table and its indexes
    serve::LogRow r;
    r.machine = "m1", r.direction = "send", r.file = "O1.nc", r.started = r.ended = "2026-01-01T00:00:00Z";
    r.who = "bench", r.result = "ok";
    // This first row, written through the service's own Add, counts as row one, so the bulk loop
    // starts at i = 1 and the file ends with exactly rows rows.
    if (!log.Add(r)) return false;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  // One transaction wraps the whole loop, so SQLite commits once instead of once per inserted row.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(
      db,
      "INSERT INTO transfers(machine,direction,file,bytes,lines,sha256,started,ended,who,result,"
      "reason) VALUES(?,?,?,?,?,?,?,?,?,?,?)",
      -1, &st, nullptr);
  // Each row comes from i alone. For i = 7: machine m8, started 2100 s after the base, file
  // O1007.nc, direction receive (7 % 3 = 1), result unchanged. For i = 350: failed, because the %
  // 50 test is checked before % 7.
  for (int i = 1; i < rows; ++i) {
    std::string machine = "m" + std::to_string(i % kMachines + 1);
    std::string when = serve::UtcText(1767225600.0 + double(i) * 300);  // one every five minutes from 2026
    std::string file = "O" + std::to_string(1000 + i % 9000) + ".nc";
    // Every 50th row fails and, among the rest, every 7th is unchanged. That gives about 2%
    // failures for the result=failed request to find.
    const char* result = i % 50 == 0 ? "failed" : i % 7 == 0 ? "unchanged" : "ok";
    sqlite3_bind_text(st, 1, machine.c_str(), -1, SQLITE_TRANSIENT);
    // A nonzero remainder means receive, so two rows in three are receptions and every third is a
    // send.
    sqlite3_bind_text(st, 2, i % 3 ? "receive" : "send", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, file.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 4, 4000 + i % 5000);
    sqlite3_bind_int64(st, 5, 100 + i % 300);
    sqlite3_bind_text(st, 6, "3f2a9c5d1e7b4a6f8c0d2e4f6a8b0c1d3e5f7a9b1c3d5e7f9a0b2c4d6e8f0a1b", -1,
                      SQLITE_STATIC);
    sqlite3_bind_text(st, 7, when.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 8, when.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 9, "machine", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 10, result, -1, SQLITE_STATIC);
    // Only the "failed" result begins with 'f', so only failed rows get a reason; all others store
    // an empty text.
    sqlite3_bind_text(st, 11, *result == 'f' ? "varnolix: line error" : "", -1, SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) return false;
    // Reset lets the same prepared statement run again; the next pass's binds replace every
    // parameter.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 100000, repeats = 20;
  // Arguments are read in flag/value pairs. Unknown flags and a trailing flag without a value are
  // ignored, and atoi turns a non-number into 0, which the check below rejects.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--rows") rows = atoi(argv[i + 1]);
    if (a == "--repeats") repeats = atoi(argv[i + 1]);
  }
  // At least two rows means at least one bulk-inserted row. At least one repeat keeps the times
  // vectors non-empty for the median and slowest lookups.
  if (rows < 2 || repeats < 1) {
    fprintf(stderr, "usage: page-log [--rows N] [--repeats R]\n");
    return 2;
  }
  // mkdtemp rewrites the X's in place, so the template must be a writable array rather than a
  // literal pointer.
  char tmpl[] = "/tmp/vx-page-log-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl, path = dir + "/transfers.db";
  double t0 = Ms();
  if (!Fill(path, rows)) {
    fprintf(stderr, "page-log: cannot fill %s\n", path.c_str());
    return 1;
  }
  double filled = Ms() - t0;

  web::Hub hub;
  std::vector<web::PageMachine> machines;
  std::vector<web::MachineView> views;
  for (int i = 1; i <= kMachines; ++i) {
    std::string name = "m" + std::to_string(i);
    machines.push_back({name, "/dev/ttyUSB" + std::to_string(i), dir, dir + "/in", {}});
    web::MachineView v;
    // Every fourth machine shows "sending" and the others "listening". Each view's last row takes
    // id = rows.
    v.name = name, v.port = machines.back().port, v.state = i % 4 ? "listening" : "sending";
    v.text = "sending O1234.nc (42%)", v.percent = 42, v.lines = 1200, v.secondsLeft = 63;
    serve::LogRow last;
    last.id = rows, last.machine = name, last.direction = "receive", last.file = "O1234.nc";
    last.started = last.ended = "2026-12-13T09:45:01Z", last.who = "machine", last.result = "ok";
    v.last = last;
    views.push_back(v);
  }
  hub.SetMachines(machines);
  web::ApiOptions o;
  o.logPath = path;
  web::Api api(o, &hub);
  // With the default 100,000 rows this asks for before=50000, a page from the middle of the log.
  std::string mid = std::to_string(rows / 2);
  struct Ask {
    const char* what;
    std::string query;
  } asks[] = {
      {"the log's first page (50 rows)", ""},
      {"one machine", "machine=m7"},
      {"the failures", "result=failed"},
      {"one machine's failed receptions", "machine=m7&direction=receive&result=failed"},
      {"one day", "day=2026-06-01"},
      {"a page half-way back", "before=" + mid},
      {"a machine with no rows", "machine=nobody"},
  };
  printf("#### The page with a log of %d rows and %d machines (%d repeats; median and slowest)\n\n", rows,
         kMachines, repeats);
  printf("Filling the log took %.0f ms.\n\n| request | median ms | slowest ms | bytes |\n|---|---|---|---|\n",
         filled);
  for (const Ask& a : asks) {
    std::vector<double> times;
    size_t bytes = 0;
    for (int r = 0; r < repeats; ++r) {
      web::Request q;
      q.method = "GET", q.path = "/api/log", q.query = a.query, q.remote = "127.0.0.1";
      double s = Ms();
      web::Response out = api.Handle(q);
      times.push_back(Ms() - s);
      bytes = out.body.size();
      // Any status other than 200 stops the run and prints the status and body; no figures follow.
      if (out.status != 200) {
        fprintf(stderr, "page-log: %s: %d %s\n", a.what, out.status, out.body.c_str());
        return 1;
      }
    }
    std::sort(times.begin(), times.end());
    // times[size/2] is the upper of the two middle values for an even count. With 20 repeats it is
    // index 10, the 11th fastest.
    printf("| %s | %.2f | %.2f | %zu |\n", a.what, times[times.size() / 2], times.back(), bytes);
  }
  std::vector<double> times;
  size_t bytes = 0;
  for (int r = 0; r < repeats; ++r) {
    double s = Ms();
    std::string json = web::MachinesJson(views);
    // Appending r makes each published text differ from the last one. Each timing covers building
    // the JSON and publishing it.
    hub.Publish(json + std::to_string(r));
    times.push_back(Ms() - s);
    bytes = json.size();
  }
  std::sort(times.begin(), times.end());
  printf("| the machines' view (%d machines), made and published | %.3f | %.3f | %zu |\n", kMachines,
         times[times.size() / 2], times.back(), bytes);
  // The temporary directory is removed at the end, and the exit status reports whether rm
  // succeeded.
  std::string rm = "rm -rf '" + dir + "'";
  return system(rm.c_str()) == 0 ? 0 : 1;
}
