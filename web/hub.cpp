// The hub between the service loop and the page's threads; see hub.h.
#include "web/hub.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace web {

// machines_ starts as an empty vector, so Machines() never hands out null before the first
// SetMachines. The eventfd is non-blocking, so the read in TakeActions returns at once when
// nothing is pending.
Hub::Hub() : machines_(std::make_shared<std::vector<PageMachine>>()) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Hub::~Hub() {
  Close();
  if (wakeFd_ >= 0) close(wakeFd_);
}

// The new vector is built outside the lock. A page thread that already holds the old pointer keeps
// reading its own snapshot.
void Hub::SetMachines(std::vector<PageMachine> machines) {
  auto next = std::make_shared<const std::vector<PageMachine>>(std::move(machines));
  std::lock_guard<std::mutex> lock(mu_);
  machines_ = next;
}

// An unchanged view neither bumps version_ nor wakes anyone, so streams send no repeated
// "machines" event.
void Hub::Publish(const std::string& machinesJson) {
  std::lock_guard<std::mutex> lock(mu_);
  if (machinesJson == json_) return;
  json_ = machinesJson;
  ++version_;
  changed_.notify_all();
}

// Only a larger id counts; an equal or older one is ignored.
void Hub::NoteLog(int64_t newestId) {
  std::lock_guard<std::mutex> lock(mu_);
  if (newestId <= logId_) return;
  logId_ = newestId;
  changed_.notify_all();
}

// The queue is emptied under the lock, and the replies are set after it is released. Ask checks
// closed_, so nothing queues after this point.
void Hub::Close() {
  std::deque<std::unique_ptr<Action>> left;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    left.swap(actions_);
    changed_.notify_all();
  }
  for (auto& a : left) a->reply.set_value({503, "the service is stopping"});
}

// The counter is cleared before the queue is drained. An action pushed after the drain writes the
// eventfd again, so it is not lost.
std::vector<std::unique_ptr<Action>> Hub::TakeActions() {
  uint64_t count;
  (void)!read(wakeFd_, &count, sizeof count);
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::unique_ptr<Action>> out;
  while (!actions_.empty()) {
    out.push_back(std::move(actions_.front()));
    actions_.pop_front();
  }
  return out;
}

std::shared_ptr<const std::vector<PageMachine>> Hub::Machines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return machines_;
}

// out is left untouched when no machine has that name.
bool Hub::FindMachine(const std::string& name, PageMachine* out) const {
  auto all = Machines();
  for (const PageMachine& m : *all)
    if (m.name == name) return *out = m, true;
  return false;
}

// A fresh Seen of {0, -1} differs from the initial version 1 and log id 0, so a new stream's first
// Wait returns at once. After a timeout with no change it returns the same state.
bool Hub::Wait(Seen* seen, std::string* machinesJson, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return closed_ || version_ != seen->version || logId_ != seen->logId; });
  seen->version = version_;
  seen->logId = logId_;
  *machinesJson = json_;
  return !closed_;
}

std::string Hub::MachinesJson() const {
  std::lock_guard<std::mutex> lock(mu_);
  return json_;
}

// Only the 0-to-1 step writes the eventfd. The loop then finds no action, only the wake.
void Hub::Watch() {
  if (watchers_++ == 0) {
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  }
}

// The future is taken before the action is moved into the queue. After a timeout the action stays
// queued, and the loop may still carry it out later.
Reply Hub::Ask(std::unique_ptr<Action> action, int timeoutMs) {
  std::future<Reply> answer = action->reply.get_future();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return {503, "the service is stopping"};
    actions_.push_back(std::move(action));
  }
  uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
  if (answer.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready)
    return {503, "the service did not answer in time; look at the machine's card before trying again"};
  return answer.get();
}

}  // namespace web
