#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// Helpers of the report tests: temporary directories, child programs,
// captured output and the scripted HTTP server on 127.0.0.1.
namespace bq::test {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `contents` to `path` with the permission bits `mode`.
void write_file(const std::string& path, const std::string& contents, unsigned mode = 0644);
std::string read_file(const std::string& path);

// Writes a /bin/sh script (the "#!/bin/sh" line is added) with mode 0755.
void write_script(const std::string& path, const std::string& body);

struct ChildResult {
  int wait_status = 0;
  std::string out;
  std::string err;
  bool exited_with(int code) const;
};

// Runs argv[0] with the arguments and this process's environment changed by
// `environment` (a name mapped to nullopt is removed); stdin is /dev/null.
ChildResult run_child(const std::vector<std::string>& argv,
                      const std::map<std::string, std::optional<std::string>>& environment = {});

// Captures what this process writes to standard output and standard error
// (the descriptors themselves) while it lives.
class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  // Ends the capture and returns what was written.
  std::pair<std::string, std::string> finish();

 private:
  TempDir dir_;
  int saved_out_ = -1;
  int saved_err_ = -1;
  bool finished_ = false;
};

// Sets an environment variable of this process for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A self-signed certificate and its key, made with openssl.
struct Certificate {
  std::string cert_file;
  std::string key_file;
};
// `subject_alt_name` as openssl takes it, e.g. "IP:127.0.0.1" or "DNS:other.test".
Certificate make_self_signed_certificate(const TempDir& dir, const std::string& subject_alt_name);

// The routes of scripted_http_server.py, by request target ("*" for any other).
using Routes = std::map<std::string, nlohmann::json>;

// scripted_http_server.py on 127.0.0.1, stopped when the object goes.
class ScriptedServer {
 public:
  explicit ScriptedServer(const Routes& routes,
                          const std::optional<Certificate>& tls = std::nullopt);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port><target>" (https with TLS).
  std::string url(const std::string& target) const;
  // The requests logged so far, in order of arrival.
  std::vector<nlohmann::json> requests() const;
  // Waits (up to a minute) for the event line of a head_only route.
  std::optional<std::string> wait_for_event() const;

 private:
  std::vector<nlohmann::json> log_entries() const;
  TempDir dir_;
  bool tls_ = false;
  int pid_ = -1;
  int port_ = 0;
};

// A TCP port on 127.0.0.1 that nothing listens on.
int closed_port();

// A header of a logged request, by name in any case; nullopt when absent.
std::optional<std::string> header(const nlohmann::json& request, const std::string& name);
// The header names of a logged request, in lower case, sorted.
std::vector<std::string> header_names(const nlohmann::json& request);
// The body of a logged request.
std::string body_of(const nlohmann::json& request);

// Where the sources of these tests live.
std::string report_test_dir();

}  // namespace bq::test
