// Lines between vx's standard streams and the program in host-lines mode:
// `vx send -` gives the lines of standard input to HM_GET_LINE, split as the
// program splits a data file (LF, CR LF or a lone CR end a line, Ctrl-Z ends
// the data, long lines come in pieces); `vx receive -` writes every line of
// HM_PUT_LINE to standard output with CR LF, the bytes a receive into a file
// gives.
#pragma once
#include <string>

#include "frontend/session.h"

namespace vx {

class FdLineSource : public LineSource {
 public:
  explicit FdLineSource(int fd) : fd_(fd) {}
  Result Next(size_t maxLen, std::string* line) override;
  // Reads what is there (the fd is readable); false at the end of the input.
  bool Fill();
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string buffer_;
  bool eof_ = false;
  bool done_ = false;  // Ctrl-Z seen
};

class FdLineSink : public LineSink {
 public:
  explicit FdLineSink(int fd) : fd_(fd) {}
  bool Put(const std::string& line) override;

 private:
  int fd_;
};

}  // namespace vx
