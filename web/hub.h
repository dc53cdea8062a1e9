// Between the service's event loop and the page's threads. The loop owns the
// machines; the page's HTTP threads never touch them. The loop publishes
// what the page shows (each machine's state as JSON, the newest log row)
// and the machines' folders; page threads read those under a lock, wait for
// the next change, and hand actions (send, cancel) to the loop, which wakes
// on an eventfd, does them in its own turn and answers each one.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frontend/record.h"

namespace web {

// What the page may read of a machine.
struct PageMachine {
  std::string name, port;
  std::string programs;  // the folder it sends from: listed, read, uploaded into
  std::string received;  // where punched programs land: stored ones are viewable
  vx::RecordBytes sendRecord{};
};

struct Reply {
  int status = 200;  // as HTTP: 202 queued, 404 no such machine, 503 stopping ...
  std::string text;
};

struct Action {
  enum Kind { kSend, kCancel } kind = kSend;
  std::string machine;
  std::string shown;  // a send: the program's name in the log
  std::string body;   // a send: the bytes to send
  std::string who;    // for the log: "page (ADDRESS)"
  bool force = false;
  std::promise<Reply> reply;
};

class Hub {
 public:
  Hub();
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // The loop's side.
  void SetMachines(std::vector<PageMachine> machines);
  // The machines' view as JSON; waiters wake only when it differs.
  void Publish(const std::string& machinesJson);
  void NoteLog(int64_t newestId);
  // Wakes every waiter for good: the service is stopping.
  void Close();
  int wakeFd() const { return wakeFd_; }
  // The actions handed in since the last call; clears the eventfd.
  std::vector<std::unique_ptr<Action>> TakeActions();

  // The page's side.
  std::shared_ptr<const std::vector<PageMachine>> Machines() const;
  bool FindMachine(const std::string& name, PageMachine* out) const;
  struct Seen {
    uint64_t version = 0;  // of the machines' JSON
    int64_t logId = -1;    // newest log row
  };
  // Waits until something differs from seen or timeoutMs passes; fills the
  // current state. false once the hub is closed.
  bool Wait(Seen* seen, std::string* machinesJson, int timeoutMs);
  std::string MachinesJson() const;
  // Pages that hold the live stream open; the first one wakes the loop, so
  // the countdowns it shows start to move.
  void Watch();
  void Unwatch() { --watchers_; }
  int watchers() const { return watchers_; }
  // Hands an action to the loop and waits for its answer (503 when the loop
  // does not answer within timeoutMs or the hub is closed).
  Reply Ask(std::unique_ptr<Action> action, int timeoutMs);

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::shared_ptr<const std::vector<PageMachine>> machines_;
  std::string json_ = "{\"machines\":[]}";
  uint64_t version_ = 1;
  int64_t logId_ = 0;
  bool closed_ = false;
  std::deque<std::unique_ptr<Action>> actions_;
  int wakeFd_ = -1;
  std::atomic<int> watchers_{0};
};

}  // namespace web
