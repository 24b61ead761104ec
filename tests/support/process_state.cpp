/*
 * Changes an environment variable or the two output descriptors in a constructor and puts the old
 * state back in the destructor. Both are process-wide, so overlapping objects must end in reverse
 * order of creation, as nested scopes do.
 */
#include "support/process_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace bq::test {

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value)
    : name_(name) {
  // Copied at once, since setenv may invalidate getenv's pointer. An unset variable leaves saved_
  // empty, which differs from one set to "".
  if (const char* old = std::getenv(name.c_str())) saved_ = old;
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

OutputCapture::OutputCapture() {
  saved_out_ = dup(STDOUT_FILENO);
  saved_err_ = dup(STDERR_FILENO);
  const int out_fd = open(dir_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = open(dir_.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved_out_ < 0 || saved_err_ < 0 || out_fd < 0 || err_fd < 0) {
    throw std::system_error(errno, std::generic_category(), "capturing output");
  }
  dup2(out_fd, STDOUT_FILENO);
  dup2(err_fd, STDERR_FILENO);
  ::close(out_fd);
  ::close(err_fd);
}

std::pair<std::string, std::string> OutputCapture::finish() {
  // The destructor calls this again after an explicit finish(), when the saved descriptors are
  // already closed.
  if (!finished_) {
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    ::close(saved_out_);
    ::close(saved_err_);
    finished_ = true;
  }
  return {read_file(dir_.path() / "out"), read_file(dir_.path() / "err")};
}

OutputCapture::~OutputCapture() { finish(); }

}  // namespace bq::test
