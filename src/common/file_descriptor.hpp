#pragma once

#include <string_view>
#include <utility>

namespace bq {

// Owns a file descriptor and closes it when it goes out of scope. A
// negative value owns nothing; functions that answer -errno in place of a
// descriptor can be held as they are and read back with get() or release().
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  // Closes what it holds and takes `fd` instead.
  void reset(int fd = -1);
  // Gives the value up without closing it.
  int release();
  // Closes now, so that a failing close (a full disk on some file systems)
  // is seen; errno or 0.
  int close_now();

 private:
  int fd_ = -1;
};

// A pipe whose two ends are closed on exec and when it goes out of scope.
class Pipe {
 public:
  Pipe();
  bool ok() const { return read_.get() >= 0; }
  int read_end() const { return read_.get(); }
  int write_end() const { return write_.get(); }
  void close_read() { read_.reset(); }
  void close_write() { write_.reset(); }

 private:
  Descriptor read_;
  Descriptor write_;
};

// Writes all of the bytes, going on after short writes and interruptions by
// signals. False on an error, with errno saying which.
bool write_all(int fd, std::string_view bytes);

}  // namespace bq
