/*
 * Gives tests temporary directories, child programs with collected output, captured descriptors
 * and a scripted local HTTP server. Children all start through one fork and exec helper: run_child
 * feeds it pipes, drains them and then reaps the child, while the server keeps its child running
 * and talks to it through a port line and a log file. Objects that change something outside
 * themselves undo it in their destructors. Failed system calls become exceptions that carry the
 * errno text.
 */
#include "test_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace bq::test {
namespace {

// Call it straight after the failed call, because anything in between may overwrite errno.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Touches only A to Z and ignores the locale; bytes of UTF-8 text above 127 pass unchanged.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Reads both descriptors side by side until both end.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  // Reading one pipe to its end first could deadlock: the child would block on the other once that
  // was full, and never close the first.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  char buffer[65536];
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not only POLLIN: a closed pipe may report just POLLHUP, and the read
      // then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the finished stream stays in the array without
        // waking the loop.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> entries;
  // Variables named in `changes` are dropped here, even those about to get a new value, so no name
  // appears twice. With A=1 and B=2 set, changing A to "9" and B to nullopt leaves just A=9.
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    if (changes.count(name) == 0) entries.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// The pointers lead into `texts`, which must outlive the result and stay unchanged. The closing
// null is what execve needs to find the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Starts a child with stdin from /dev/null and the given descriptors as stdout and stderr.
pid_t start_child(std::vector<std::string> argv, std::vector<std::string> environment, int out_fd,
                  int err_fd) {
  // Built before the fork, so the child allocates no memory between fork and exec.
  auto argv_pointers = pointers(argv);
  auto env_pointers = pointers(environment);
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    // dup2 leaves its copies without close-on-exec, so these three survive execve while the
    // O_CLOEXEC originals close.
    dup2(null_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    // An ignored signal stays ignored across execve; the child should start with the default even
    // if this process ignores SIGPIPE.
    std::signal(SIGPIPE, SIG_DFL);
    // No PATH search takes place, so argv[0] must be a path. execve returns only on failure.
    execve(argv_pointers[0], argv_pointers.data(), env_pointers.data());
    // 127 is the shell's code for a command not found. _exit skips the exit handlers and stdio
    // buffers copied from the parent.
    _exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal that interrupts the wait just starts it again.
    if (errno != EINTR) fail("waitpid");
  }
  return status;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so `pattern`
  // holds the real path afterwards.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/bq-report-test-XXXXXX";
  if (!mkdtemp(pattern.data())) fail("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failures there instead of throwing filesystem_error out
  // of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& contents, unsigned mode) {
  {
    // The inner block closes the stream, and so flushes it, before the mode changes and before a
    // caller can run the file as a script.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << contents;
    if (!file) fail("writing " + path);
  }
  if (chmod(path.c_str(), mode) != 0) fail("chmod " + path);
}

// A file that can't be opened reads as "", which lets the server's log be polled before it exists.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

void write_script(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n", 0755);
}

bool ChildResult::exited_with(int code) const {
  // False for a child killed by a signal, whatever the code; wait_status then holds the signal.
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

ChildResult run_child(const std::vector<std::string>& argv,
                      const std::map<std::string, std::optional<std::string>>& environment) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the child from holding spare copies of the pipe ends, which would delay
  // the end of its output.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) fail("pipe2");
  const pid_t pid = start_child(argv, environment_with(environment), out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ChildResult result;
  drain(out_pipe[0], err_pipe[0], result.out, result.err);
  // Only after draining: a child blocked on a full pipe would never exit. Output ends when the
  // last holder of the write ends closes them, so a background grandchild can keep drain going.
  result.wait_status = wait_for(pid);
  return result;
}

OutputCapture::OutputCapture() {
  // Duplicates keep the real outputs open while descriptors 1 and 2 point at the files.
  saved_out_ = dup(STDOUT_FILENO);
  saved_err_ = dup(STDERR_FILENO);
  const int out_fd = open(dir_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = open(dir_.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved_out_ < 0 || saved_err_ < 0 || out_fd < 0 || err_fd < 0) fail("capturing output");
  dup2(out_fd, STDOUT_FILENO);
  dup2(err_fd, STDERR_FILENO);
  ::close(out_fd);
  ::close(err_fd);
}

std::pair<std::string, std::string> OutputCapture::finish() {
  // The guard makes a second call harmless, as the destructor makes one after an explicit finish.
  // The files are still there, so each call returns the text.
  if (!finished_) {
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    ::close(saved_out_);
    ::close(saved_err_);
    finished_ = true;
  }
  return {read_file(dir_.file("out")), read_file(dir_.file("err"))};
}

// Runs before the members go, so the files can still be read.
OutputCapture::~OutputCapture() { finish(); }

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value)
    : name_(name) {
  // Copied at once, since setenv may invalidate the pointer from getenv. A variable that was set
  // but empty is saved as "", distinct from unset.
  if (const char* old = std::getenv(name.c_str())) saved_ = old;
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

// Nested objects for one name must end in reverse order, as scopes do, to bring back the first
// value.
ScopedEnv::~ScopedEnv() {
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

Certificate make_self_signed_certificate(const TempDir& dir, const std::string& subject_alt_name) {
  Certificate certificate{dir.file("cert.pem"), dir.file("key.pem")};
  const ChildResult result =
      run_child({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                 "/CN=bq report test", "-addext", "subjectAltName=" + subject_alt_name, "-keyout",
                 certificate.key_file, "-out", certificate.cert_file});
  // openssl's own error text goes into the exception.
  if (!result.exited_with(0)) throw std::runtime_error("openssl req failed: " + result.err);
  return certificate;
}

ScriptedServer::ScriptedServer(const Routes& routes, const std::optional<Certificate>& tls)
    : tls_(tls.has_value()) {
  write_file(dir_.file("routes.json"), nlohmann::json(routes).dump());
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   report_test_dir() + "/scripted_http_server.py",
                                   "--routes",
                                   dir_.file("routes.json"),
                                   "--log",
                                   dir_.file("log.jsonl")};
  if (tls) {
    argv.insert(argv.end(), {"--cert", tls->cert_file, "--key", tls->key_file});
  }
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) fail("pipe2");
  // No changes, so the server gets this process's environment as it is now. Its errors go straight
  // to the test's standard error.
  pid_ = start_child(argv, environment_with({}), out_pipe[1], STDERR_FILENO);
  ::close(out_pipe[1]);
  // The server prints its port once it listens.
  std::string line;
  char c = 0;
  while (::read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out_pipe[0]);
  port_ = std::atoi(line.c_str());
  // An early end of the stream leaves `line` empty, which atoi turns into 0.
  if (port_ <= 0) throw std::runtime_error("the scripted server did not start");
}

ScriptedServer::~ScriptedServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // The log's directory is removed only after this, once the server can no longer write there.
    wait_for(pid_);
  }
}

std::string ScriptedServer::url(const std::string& target) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<nlohmann::json> ScriptedServer::log_entries() const {
  std::vector<nlohmann::json> entries;
  std::istringstream lines(read_file(dir_.file("log.jsonl")));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
  }
  return entries;
}

std::vector<nlohmann::json> ScriptedServer::requests() const {
  std::vector<nlohmann::json> requests;
  for (auto& entry : log_entries()) {
    if (entry.contains("method")) requests.push_back(entry);
  }
  return requests;
}

std::optional<std::string> ScriptedServer::wait_for_event() const {
  for (int attempt = 0; attempt < 600; ++attempt) {
    for (auto& entry : log_entries()) {
      // Returns the first event in the log, so a repeated call gives the same one again.
      if (entry.contains("event")) return entry["event"].get<std::string>();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The checks stop at the first failure, so errno belongs to the call that failed.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("finding a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

std::optional<std::string> header(const nlohmann::json& request, const std::string& name) {
  for (const auto& pair : request["headers"]) {
    if (ascii_lower(pair[0].get<std::string>()) == ascii_lower(name)) {
      return pair[1].get<std::string>();
    }
  }
  return std::nullopt;
}

std::vector<std::string> header_names(const nlohmann::json& request) {
  std::vector<std::string> names;
  for (const auto& pair : request["headers"]) names.push_back(ascii_lower(pair[0]));
  std::sort(names.begin(), names.end());
  return names;
}

std::string body_of(const nlohmann::json& request) {
  const std::string hex = request["body_hex"];
  std::string bytes;
  // Stepping by two, "0a41" yields a newline and "A"; digits that are not hex make stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string report_test_dir() { return BQ_REPORT_TEST_DIR; }

}  // namespace bq::test
