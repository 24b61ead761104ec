/*
 * Reads and writes files and creates directories for the page, reporting system errors as
 * sentences. Reading and writing keep the same order: open without following links, examine the
 * open descriptor, refuse what is not a regular file, and only then move data. Examining the
 * descriptor and not the path keeps the check and the work on the same file.
 */
#include "bridge/file_operations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "bridge/no_follow_open.hpp"
#include "common/file_descriptor.hpp"
#include "common/utf8.hpp"

namespace bq {
namespace {

FileError failure(std::string_view what, const std::filesystem::path& path, int error) {
  // strerror_r underneath: these run on worker threads.
  return {std::string(what) + " " + path.string() + ": " +
          std::error_code(error, std::generic_category()).message()};
}

}  // namespace

std::variant<std::vector<std::uint8_t>, FileError> read_file_bytes(
    const std::filesystem::path& path) {
  // Non-blocking: a FIFO put in the file's place must not hold the worker.
  Descriptor fd(open_no_follow(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  // A failed open comes back as a negative errno value, hence the sign change before the message
  // is made.
  if (fd.get() < 0) return failure("cannot open", path, -fd.get());
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return failure("cannot read", path, errno);
  // A directory can be opened for reading, so it is caught here and gets the system's own wording.
  if (S_ISDIR(info.st_mode)) return failure("cannot read", path, EISDIR);
  if (!S_ISREG(info.st_mode))
    return FileError{"cannot read " + path.string() + ": not a regular file"};
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  // Reads up to the end of the file and does not rely on st_size, since the file may grow or
  // shrink meanwhile.
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal arrived before any byte was read; nothing is lost by trying again.
      if (errno == EINTR) continue;
      return failure("cannot read", path, errno);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

std::variant<std::string, FileError> read_file_text(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (auto* error = std::get_if<FileError>(&bytes)) return *error;
  const auto& data = std::get<std::vector<std::uint8_t>>(bytes);
  std::string text(data.begin(), data.end());
  if (!is_valid_utf8(text)) return FileError{path.string() + " is not valid UTF-8 text"};
  return text;
}

std::variant<std::monostate, FileError> write_file(const std::filesystem::path& path,
                                                   const std::vector<std::uint8_t>& bytes) {
  // Truncated only once the descriptor is known to be a regular file.
  Descriptor fd(open_no_follow(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666));
  // With O_NONBLOCK, a FIFO that has no reader fails to open here and does not wait for one.
  if (fd.get() < 0) return failure("cannot open", path, -fd.get());
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return failure("cannot write", path, errno);
  if (!S_ISREG(info.st_mode)) {
    return FileError{"cannot write " + path.string() + ": not a regular file"};
  }
  if (::ftruncate(fd.get(), 0) != 0) return failure("cannot write", path, errno);
  if (!write_all(fd.get(),
                 std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    return failure("cannot write", path, errno);
  }
  // Closing can report a delayed write error, for instance on a network file system, so success is
  // returned only after it.
  if (int error = fd.close_now()) return failure("cannot write", path, error);
  return std::monostate{};
}

std::variant<std::monostate, FileError> create_directory(const std::filesystem::path& path,
                                                         bool recursive) {
  // Zero means success; any other value is the errno for the message.
  if (int error = make_directory_no_follow(path, recursive)) {
    return failure("cannot create", path, error);
  }
  return std::monostate{};
}

}  // namespace bq
