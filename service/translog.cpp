// The transfer log in SQLite; see translog.h.
#include "service/translog.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "posix/clock.h"

namespace serve {

namespace {

// IF NOT EXISTS lets Open run the whole schema on every open, whether the file is new or already
// holds rows.
const char* kSchema =
    "CREATE TABLE IF NOT EXISTS transfers ("
    " id INTEGER PRIMARY KEY,"
    " machine TEXT NOT NULL, direction TEXT NOT NULL, file TEXT NOT NULL,"
    " bytes INTEGER NOT NULL, lines INTEGER NOT NULL, sha256 TEXT NOT NULL,"
    " started TEXT NOT NULL, ended TEXT NOT NULL, who TEXT NOT NULL,"
    " result TEXT NOT NULL, reason TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS transfers_started ON transfers(started);"
    // The page reads the log newest first, a page at a time, by machine or result.
    "CREATE INDEX IF NOT EXISTS transfers_machine ON transfers(machine, id);"
    "CREATE INDEX IF NOT EXISTS transfers_result ON transfers(result, id);";

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    uint8_t u = uint8_t(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Quotes a field only when it holds a comma, a quote, CR or LF, and doubles inner quotes: a"b
// becomes "a""b".
std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

double UnixNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Drops the fraction of the second; the fixed-width UTC form sorts as text in time order, which
// the started comparisons in Prune and Query rely on.
std::string UtcText(double unixSeconds) {
  time_t t = time_t(unixSeconds);
  tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

TransferLog::~TransferLog() { Close(); }

// Clearing db_ makes Close safe to call twice and lets the next Open connect again.
void TransferLog::Close() {
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

void TransferLog::Report(const std::string& what) {
  fprintf(stderr, "vx serve: transfer log %s: %s; the transfers go on without it\n", path_.c_str(),
          what.c_str());
}

// Opens lazily; once a connection is held, it is reused until a failure closes it.
bool TransferLog::Open() {
  if (db_) return true;
  // A path with no '/' makes rfind give npos and dir the whole path, and "/x" makes dir empty;
  // both skip mkdir. Its result is ignored, since a failure shows up when SQLite opens the file.
  std::string dir = path_.substr(0, path_.rfind('/'));
  if (!dir.empty() && dir != path_) mkdir(dir.c_str(), 0750);  // its parent is the state folder
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even when it fails; its message is used when present,
    // and Close then releases it.
    Report(std::string("cannot open: ") + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
    Close();
    return false;
  }
  // Waits up to 2 seconds for a lock held by a reader instead of failing at once.
  sqlite3_busy_timeout(db_, 2000);
  char* err = nullptr;
  // WAL mode lets the read-only connections of Query read while this connection writes.
  if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &err) != SQLITE_OK ||
      sqlite3_exec(db_, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
    // err is set by sqlite3_exec when it has a message, otherwise the handle's message is used;
    // sqlite3_free accepts a null pointer.
    Report(std::string("cannot set up: ") + (err ? err : sqlite3_errmsg(db_)));
    sqlite3_free(err);
    Close();
    return false;
  }
  return true;
}

// Returns false on any failure, after reporting it; lastId_ changes only when a row went in.
bool TransferLog::Add(const LogRow& r) {
  if (!Open()) return false;
  sqlite3_stmt* st = nullptr;
  const char* sql =
      "INSERT INTO transfers(machine,direction,file,bytes,lines,sha256,started,ended,who,result,reason)"
      " VALUES(?,?,?,?,?,?,?,?,?,?,?)";
  bool ok = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) == SQLITE_OK;
  if (ok) {
    int i = 1;
    // The binding order follows the column list of the INSERT, with i running from 1 to 11.
    for (const std::string* s : {&r.machine, &r.direction, &r.file})
      sqlite3_bind_text(st, i++, s->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, i++, sqlite3_int64(r.bytes));
    sqlite3_bind_int64(st, i++, sqlite3_int64(r.lines));
    for (const std::string* s : {&r.sha256, &r.started, &r.ended, &r.who, &r.result, &r.reason})
      sqlite3_bind_text(st, i++, s->c_str(), -1, SQLITE_TRANSIENT);
    // SQLITE_TRANSIENT makes SQLite copy each string, so nothing depends on r after the step.
    ok = sqlite3_step(st) == SQLITE_DONE;
    if (ok) lastId_ = sqlite3_last_insert_rowid(db_);
  }
  // When the prepare failed, the handle's message explains that failure instead.
  if (!ok)
    Report("cannot add the row for " + r.machine + " " + r.direction + " " + r.file + ": " +
           sqlite3_errmsg(db_));
  // sqlite3_finalize accepts the null statement left by a failed prepare.
  sqlite3_finalize(st);
  // Opened afresh next time: the folder or the disk may be mended by then.
  if (!ok) Close();
  return ok;
}

// A value of 0 days or fewer keeps every row. With 30 days, the cut-off is 2592000 seconds before
// now, and rows that started earlier are deleted. A failure is reported but keeps the connection.
void TransferLog::Prune(int days) {
  if (days <= 0 || !Open()) return;
  std::string before = UtcText(UnixNow() - double(days) * 86400);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "DELETE FROM transfers WHERE started < ?", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, before.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) Report(std::string("cannot prune: ") + sqlite3_errmsg(db_));
  }
  sqlite3_finalize(st);
}

namespace {

// Each call opens its own read-only connection, apart from any TransferLog, and closes it before
// returning; order is appended to the SQL as it stands.
bool Query(const std::string& path, const LogFilter& f, const char* order, std::vector<LogRow>* rows,
           std::string* why) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    *why = "cannot open the transfer log " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 2000);
  std::string sql =
      "SELECT id,machine,direction,file,bytes,lines,sha256,started,ended,who,result,reason FROM transfers"
      " WHERE started >= ?2";
  // Named only when given, so that the index by machine serves it.
  if (!f.machine.empty()) sql += " AND machine = ?1";
  // "Failed" means any result other than ok or unchanged.
  if (f.failed) sql += " AND result NOT IN ('ok','unchanged')";
  if (!f.until.empty()) sql += " AND started < ?3";
  if (!f.direction.empty()) sql += " AND direction = ?4";
  if (!f.result.empty()) sql += " AND result = ?5";
  if (f.beforeId > 0) sql += " AND id < ?6";
  // Numbered parameters let any subset of the clauses above appear; all six are bound below
  // regardless, and a bind to a number the statement lacks just returns an error that is ignored.
  sql += order;
  // A limit of 0 or less means no limit.
  if (f.limit > 0) sql += " LIMIT " + std::to_string(f.limit);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    *why = "cannot read the transfer log " + path + ": " + sqlite3_errmsg(db);
    sqlite3_close(db);
    return false;
  }
  sqlite3_bind_text(st, 1, f.machine.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, f.since.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, f.until.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 4, f.direction.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 5, f.result.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 6, f.beforeId);
  // A NULL text column becomes an empty string.
  auto text = [st](int i) {
    const unsigned char* t = sqlite3_column_text(st, i);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  };
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    LogRow r;
    r.id = sqlite3_column_int64(st, 0);
    r.machine = text(1), r.direction = text(2), r.file = text(3);
    r.bytes = uint64_t(sqlite3_column_int64(st, 4));
    r.lines = uint64_t(sqlite3_column_int64(st, 5));
    r.sha256 = text(6), r.started = text(7), r.ended = text(8), r.who = text(9), r.result = text(10),
    r.reason = text(11);
    rows->push_back(std::move(r));
  }
  // Rows read before an error stay in *rows even though false is returned.
  bool ok = rc == SQLITE_DONE;
  if (!ok) *why = "cannot read the transfer log " + path + ": " + sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

}  // namespace

bool ReadLog(const std::string& path, const LogFilter& f, std::vector<LogRow>* rows, std::string* why) {
  return Query(path, f, " ORDER BY id", rows, why);
}

bool ReadLogNewestFirst(const std::string& path, const LogFilter& f, std::vector<LogRow>* rows,
                        std::string* why) {
  return Query(path, f, " ORDER BY id DESC", rows, why);
}

// LIMIT 1 comes in the order text, and f.limit stays 0, so no second LIMIT is added; false covers
// both an unreadable log and a machine with no rows.
bool LastRow(const std::string& path, const std::string& machine, LogRow* row) {
  std::vector<LogRow> rows;
  std::string why;
  LogFilter f;
  f.machine = machine;
  if (!Query(path, f, " ORDER BY id DESC LIMIT 1", &rows, &why) || rows.empty()) return false;
  *row = rows[0];
  return true;
}

// A count of up to 8 digits followed by m, h or d is relative: "90m" gives now minus 5400 seconds
// as UTC text. Anything else must match one of three local date formats exactly, or the result is
// empty.
std::string SinceText(const std::string& arg, double now) {
  if (arg.empty()) return "";
  char unit = arg.back();
  std::string digits = arg.substr(0, arg.size() - 1);
  if ((unit == 'm' || unit == 'h' || unit == 'd') && !digits.empty() && digits.size() < 9 &&
      digits.find_first_not_of("0123456789") == std::string::npos) {
    double seconds = std::stod(digits) * (unit == 'm' ? 60 : unit == 'h' ? 3600 : 86400);
    return UtcText(now - seconds);
  }
  // A date, or a date and time, in local time.
  tm local{};
  const char* end = strptime(arg.c_str(), "%Y-%m-%dT%H:%M", &local);
  // A non-null end pointing at leftover text means only part of arg matched; the tm is cleared
  // before the next format because strptime may have filled some fields.
  if (!end || *end) {
    local = tm{};
    end = strptime(arg.c_str(), "%Y-%m-%d %H:%M", &local);
  }
  if (!end || *end) {
    local = tm{};
    end = strptime(arg.c_str(), "%Y-%m-%d", &local);
  }
  if (!end || *end) return "";
  // With -1, mktime decides for itself whether daylight saving applies on that date.
  local.tm_isdst = -1;
  time_t t = mktime(&local);
  // mktime's -1 is taken as failure and gives an empty result.
  return t == time_t(-1) ? "" : UtcText(double(t));
}

// Numbers go out unquoted and every text field goes through JsonString.
std::string RowJson(const LogRow& r) {
  return "{\"id\":" + std::to_string(r.id) + ",\"machine\":" + JsonString(r.machine) +
         ",\"direction\":" + JsonString(r.direction) + ",\"file\":" + JsonString(r.file) +
         ",\"bytes\":" + std::to_string(r.bytes) + ",\"lines\":" + std::to_string(r.lines) +
         ",\"sha256\":" + JsonString(r.sha256) + ",\"started\":" + JsonString(r.started) +
         ",\"ended\":" + JsonString(r.ended) + ",\"who\":" + JsonString(r.who) +
         ",\"result\":" + JsonString(r.result) + ",\"reason\":" + JsonString(r.reason) + "}";
}

// The column order is the same as in the schema and in RowCsv.
std::string CsvHeader() {
  return "id,machine,direction,file,bytes,lines,sha256,started,ended,who,result,reason";
}

std::string RowCsv(const LogRow& r) {
  std::string out = std::to_string(r.id);
  for (const std::string* s : {&r.machine, &r.direction, &r.file}) out += "," + CsvField(*s);
  out += "," + std::to_string(r.bytes) + "," + std::to_string(r.lines);
  for (const std::string* s : {&r.sha256, &r.started, &r.ended, &r.who, &r.result, &r.reason})
    out += "," + CsvField(*s);
  return out;
}

std::string RowText(const LogRow& r) {
  // The start in local time, as the operator reads a clock.
  tm utc{};
  std::string when = r.started;
  // When started does not parse, it is shown as stored.
  if (strptime(r.started.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc)) {
    // timegm reads the parsed fields as UTC, and localtime_r then turns that instant into local
    // time.
    time_t t = timegm(&utc);
    tm local{};
    localtime_r(&t, &local);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    when = buf;
  }
  std::string s = when + "  " + r.machine + "  " + r.direction + "  " + r.file + "  " +
                  std::to_string(r.bytes) + " bytes  " + r.who + "  " + r.result;
  // The reason is appended only when there is one.
  if (!r.reason.empty()) s += ": " + r.reason;
  return s;
}

}  // namespace serve
