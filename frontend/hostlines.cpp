// Host lines from and to file descriptors; see hostlines.h.
#include "frontend/hostlines.h"

#include <unistd.h>
#include <cerrno>

namespace vx {

LineSource::Result FdLineSource::Next(size_t maxLen, std::string* line) {
  if (done_) return End;
  size_t i = 0;
  while (i < buffer_.size() && i < maxLen) {
    char c = buffer_[i];
    if (c == 0x1A) {  // Ctrl-Z ends the data; a line before it still counts
      done_ = true;
      if (i == 0) return End;
      *line = buffer_.substr(0, i);
      buffer_.clear();
      return Line;
    }
    if (c == '\n' || c == '\0') {
      *line = buffer_.substr(0, i);
      buffer_.erase(0, i + 1);
      return Line;
    }
    if (c == '\r') {
      if (i + 1 == buffer_.size() && !eof_) return Wait;  // CR LF or a lone CR?
      *line = buffer_.substr(0, i);
      buffer_.erase(0, i + 1 + (i + 1 < buffer_.size() && buffer_[i + 1] == '\n'));
      return Line;
    }
    ++i;
  }
  if (i == maxLen && i > 0) {  // a piece of a long line
    *line = buffer_.substr(0, i);
    buffer_.erase(0, i);
    return Line;
  }
  if (!eof_) return Wait;
  if (buffer_.empty()) return End;
  *line = buffer_;
  buffer_.clear();
  return Line;
}

bool FdLineSource::Fill() {
  char buf[4096];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(buf, size_t(n));
  return true;
}

bool FdLineSink::Put(const std::string& line) {
  std::string s = line + "\r\n";
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd_, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace vx
