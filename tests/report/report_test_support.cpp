/*
 * Runs a scripted HTTP server as a child process and lets tests look at what it received. The
 * constructor writes the routes to a file, starts the script and blocks until it has printed its
 * port; from then on the two sides share only the log file, which is read again from the start on
 * each query. The free functions build routes for the server and pick apart the logged requests,
 * whose headers are name and value pairs and whose body is hex text.
 */
#include "report_test_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "common/ascii_text.hpp"
#include "common/file_descriptor.hpp"
#include "support/child_run.hpp"

namespace bq::test {

Certificate make_self_signed_certificate(const TempDir& dir, const std::string& subject_alt_name) {
  Certificate certificate{dir.file("cert.pem"), dir.file("key.pem")};
  // With -nodes the key is written unencrypted, so no passphrase is asked for. The certificate is
  // valid for two days, and both files go when `dir` does.
  const ChildResult result =
      run_child({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                 "/CN=bq report test", "-addext", "subjectAltName=" + subject_alt_name, "-keyout",
                 certificate.key_file, "-out", certificate.cert_file});
  if (!result.exited_with(0)) throw std::runtime_error("openssl req failed: " + result.err);
  return certificate;
}

ScriptedServer::ScriptedServer(const Routes& routes, const std::optional<Certificate>& tls)
    : tls_(tls.has_value()) {
  // The routes must be on disk before the child starts, since it gets only the path.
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
  Pipe out_pipe;
  if (!out_pipe.ok()) throw std::system_error(errno, std::generic_category(), "pipe2");
  pid_ = start_child(argv, out_pipe.write_end(), STDERR_FILENO);
  // While this process holds a write end, the read below can't see the end of the stream, and a
  // child that died before printing would hang the test.
  out_pipe.close_write();
  // The server prints its port once it listens.
  std::string line;
  char c = 0;
  while (::read(out_pipe.read_end(), &c, 1) == 1 && c != '\n') line += c;
  // atoi gives 0 for an empty line, so a child that ended without printing a port is caught here
  // too.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) throw std::runtime_error("the scripted server did not start");
}

ScriptedServer::~ScriptedServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waiting reaps the child and also keeps dir_, removed after this body, in place until the
    // server has ended.
    wait_child(pid_);
  }
}

std::string ScriptedServer::url(const std::string& target) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + target;
}

// Each line of the log is one JSON object; a line that is not valid JSON throws.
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
    // Entries without a method, such as event lines, are left out.
    if (entry.contains("method")) requests.push_back(entry);
  }
  return requests;
}

std::optional<std::string> ScriptedServer::wait_for_event() const {
  // 600 rounds with a sleep of 100 ms make 60 seconds, plus the time spent reading the log.
  for (int attempt = 0; attempt < 600; ++attempt) {
    for (auto& entry : log_entries()) {
      if (entry.contains("event")) return entry["event"].get<std::string>();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

nlohmann::json answer(int status, const std::string& reason, const std::string& body,
                      nlohmann::json headers) {
  // Each inner pair starts with a string, so the JSON library builds an object from the list, not
  // an array.
  return {{"status", status}, {"reason", reason}, {"body", body}, {"headers", std::move(headers)}};
}

int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which asks the kernel to choose a free one; getsockname then reads back its
  // choice. The socket is bound but never listens.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::system_error(errno, std::generic_category(), "finding a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

std::optional<std::string> header(const nlohmann::json& request, const std::string& name) {
  for (const auto& pair : request["headers"]) {
    // Both sides are lowered, so "content-type" finds "Content-Type". When a name is repeated, the
    // first one wins.
    if (ascii_lower(pair[0].get<std::string>()) == ascii_lower(name)) {
      return pair[1].get<std::string>();
    }
  }
  return std::nullopt;
}

std::vector<std::string> header_names(const nlohmann::json& request) {
  std::vector<std::string> names;
  for (const auto& pair : request["headers"])
    names.push_back(ascii_lower(pair[0].get<std::string>()));
  // Sorting makes the result independent of the order sent; repeated names stay repeated.
  std::sort(names.begin(), names.end());
  return names;
}

std::string body_of(const nlohmann::json& request) {
  const std::string hex = request["body_hex"];
  std::string bytes;
  // Two digits make one byte: "4869" becomes 0x48 0x69, which is "Hi". An empty string gives an
  // empty body.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string report_test_dir() { return BQ_REPORT_TEST_DIR; }

}  // namespace bq::test
