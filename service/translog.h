// The transfer log: one row in an SQLite database (WAL mode) for every
// transfer, request and refusal, and the reading that `vx log` does. A log
// that cannot be written (read-only, full, gone) never stops a transfer: the
// failure goes to standard error and the service carries on, trying again
// with the next row.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace serve {

struct LogRow {
  int64_t id = 0;
  std::string machine;
  std::string direction;  // "send" or "receive"
  std::string file;
  uint64_t bytes = 0;
  uint64_t lines = 0;
  std::string sha256;
  std::string started, ended;  // UTC, "2026-12-13T09:45:01Z"
  std::string who;             // the operator's user name, or "request"
  std::string result;          // ok, unchanged, aborted, failed, refused
  std::string reason;          // empty for ok
};

// Now, or a time, as the log writes it.
std::string UtcText(double unixSeconds);
double UnixNow();

class TransferLog {
 public:
  explicit TransferLog(std::string path) : path_(std::move(path)) {}
  ~TransferLog();
  TransferLog(const TransferLog&) = delete;
  TransferLog& operator=(const TransferLog&) = delete;

  // false, after saying why on standard error, when the row could not be kept.
  bool Add(const LogRow& row);
  // Removes rows older than days (0: none).
  void Prune(int days);
  const std::string& path() const { return path_; }
  // The id of the row Add kept last; 0 before the first.
  int64_t lastId() const { return lastId_; }

 private:
  bool Open();
  void Close();
  void Report(const std::string& what);
  std::string path_;
  sqlite3* db_ = nullptr;
  int64_t lastId_ = 0;
};

struct LogFilter {
  std::string machine;
  std::string since;      // UTC text; empty: from the start
  bool failed = false;    // everything but ok and unchanged
  std::string until;      // UTC text; empty: to the end
  std::string direction;  // "send", "receive"; empty: both
  std::string result;     // one result; empty: any
  int64_t beforeId = 0;   // only rows older than this id; 0: all
  int limit = 0;          // at most this many rows; 0: all
};

// Rows in order; false with why when the log cannot be read.
bool ReadLog(const std::string& path, const LogFilter& filter, std::vector<LogRow>* rows, std::string* why);

// The same, newest first: a page of the log with limit and beforeId.
bool ReadLogNewestFirst(const std::string& path, const LogFilter& filter, std::vector<LogRow>* rows,
                        std::string* why);

// The newest row of a machine; false when there is none or the log cannot be read.
bool LastRow(const std::string& path, const std::string& machine, LogRow* row);

// --since: "2026-12-13", "2026-12-13T09:00", or back from now: "30m", "2h", "7d".
// Empty when it is none of these.
std::string SinceText(const std::string& arg, double now);

std::string RowJson(const LogRow& row);
std::string CsvHeader();
std::string RowCsv(const LogRow& row);
// One line for a person: "2026-12-13 09:45:01  mill-3  receive  O1234.nc  812 bytes  ok".
std::string RowText(const LogRow& row);

}  // namespace serve
