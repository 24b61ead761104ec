#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_files.hpp"

// Helpers of the report tests: certificates and the scripted HTTP server on
// 127.0.0.1, and reading the requests it logged.
namespace bq::test {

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

// One route of the scripted server: the answer it gives.
nlohmann::json answer(int status, const std::string& reason, const std::string& body = "",
                      nlohmann::json headers = nlohmann::json::array());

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
