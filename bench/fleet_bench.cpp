// A fleet of machines delivering their kept reports to one report server of
// fixed capacity, in simulated time: the nine o'clock herd. Each machine has
// an outbox of its own holding one report, kept while the server was away,
// and its rounds run the program's own delivery code (deliver_kept_reports,
// with libcurl over loopback HTTP) on a clock that the simulation sets
// through the pace's seams; nothing sleeps. The server runs on a thread of
// this process and reads the same simulated clock:
//
// - it takes at most `capacity` reports per simulated second and answers
//   the rest 503 with a Retry-After that hands out the next free seconds,
//   `capacity` requests each, in turn;
// - for 1 % of the reports (chosen by the seed) it stores the report and
//   then drops the connection before answering, so the machine keeps it and
//   sends it again;
// - it stores a report again when the same report comes again (a copy),
//   and counts the copies a server that deduplicates by Idempotency-Key
//   would still store twice.
//
// Time 0 is 9:00:00. Every user logs in within the same minute; the check
// starts at login and its round finds the server still away (its port
// refuses), so every report stays kept. The server is back at 9:01:00.
// From then on the rounds are the timer's runs, and only the timer is
// modelled, never the delivery:
//
// - ours: the shipped timer (packaging/...-send-pending.timer): first run
//   OnStartupSec=1min after login plus a random part of RandomizedDelaySec=4min,
//   then OnUnitActiveSec=15min after the previous run plus a new random part;
//   each run is a paced round (Retry-After, backoff with full jitter);
// - naive: a calendar timer on every full minute, no random delay, every
//   machine at the same tick; each run sends whatever the server said (the
//   same code with the pace switched off: no Retry-After, no backoff).
//
//   fleet_bench [--machines N] [--capacity C] [--random-delay S] [--seed S] [--csv FILE]
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/ascii_text.hpp"
#include "report/delivery_pace.hpp"
#include "report/outbox.hpp"
#include "report/outbox_delivery.hpp"

namespace {

namespace fs = std::filesystem;
using bq::WallClock;

// Simulated seconds since the first machine's first round, shared by the
// machines' clock seam and the server.
std::atomic<double> sim_time{0};
// The wall-clock time that simulated time 0 stands for: 15 December 2026,
// 9:00:00 in Madrid (8:00 UTC).
const WallClock::time_point kEpoch = WallClock::from_time_t(1797321600);

WallClock::time_point sim_now() {
  return kEpoch + std::chrono::duration_cast<WallClock::duration>(
                      std::chrono::duration<double>(sim_time.load()));
}

struct ServerFigures {
  std::vector<long> requests_per_second;
  long rejected = 0;
  long copies = 0;
  long copies_after_dedup = 0;
  double last_first_store = 0;
  std::set<std::string> stored;                       // bodies
  std::map<std::string, std::set<std::string>> keys;  // body -> keys seen when stored
};

class FleetServer {
 public:
  FleetServer(int capacity, unsigned seed) : capacity_(capacity), seed_(seed) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("fleet server");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FleetServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/report"; }
  ServerFigures figures() {
    std::lock_guard lock(mutex_);
    return figures_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      handle(connection);
      close(connection);
    }
  }

  void handle(int connection) {
    std::string request;
    char buffer[8192];
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    while (true) {
      const ssize_t got = read(connection, buffer, sizeof buffer);
      if (got <= 0) return;
      request.append(buffer, static_cast<std::size_t>(got));
      if (head_end == std::string::npos) {
        head_end = request.find("\r\n\r\n");
        if (head_end != std::string::npos) length = header_number(request, head_end);
      }
      if (head_end != std::string::npos && request.size() >= head_end + 4 + length) break;
    }
    const std::string body = request.substr(head_end + 4, length);
    const std::string key = header_value(request.substr(0, head_end), "idempotency-key");
    const double now = sim_time.load();
    std::string answer;
    {
      std::lock_guard lock(mutex_);
      const auto second = static_cast<std::size_t>(std::max(0.0, now));
      if (figures_.requests_per_second.size() <= second) {
        figures_.requests_per_second.resize(second + 1, 0);
      }
      ++figures_.requests_per_second[second];
      if (taken_.size() <= second) taken_.resize(second + 1, 0);
      if (taken_[second] >= capacity_) {
        // The next second with room, handed out in turn.
        next_slot_ = std::max(next_slot_, std::floor(now) + 1);
        const long wait = std::max(1L, static_cast<long>(std::ceil(next_slot_ - now)));
        next_slot_ += 1.0 / capacity_;
        ++figures_.rejected;
        answer = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: " + std::to_string(wait) +
                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else {
        ++taken_[second];
        const bool first = figures_.stored.insert(body).second;
        auto& keys = figures_.keys[body];
        if (first) {
          figures_.last_first_store = std::max(figures_.last_first_store, now);
        } else {
          ++figures_.copies;
          if (!keys.contains(key)) ++figures_.copies_after_dedup;
        }
        keys.insert(key);
        if (first && dropped(body)) return;  // stored, but the answer never leaves
        answer = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      }
    }
    std::size_t sent = 0;
    while (sent < answer.size()) {
      const ssize_t n = write(connection, answer.data() + sent, answer.size() - sent);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  // One report in a hundred, the same ones for both policies.
  bool dropped(const std::string& body) const {
    return (std::hash<std::string>{}(body) ^ seed_) % 100 == 0;
  }

  static std::string header_value(const std::string& head, std::string_view name) {
    std::size_t start = head.find("\r\n");
    while (start != std::string::npos) {
      const std::size_t end = head.find("\r\n", start + 2);
      const std::string line = head.substr(start + 2, end - start - 2);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos && bq::ascii_lower(line.substr(0, colon)) == name) {
        return std::string(bq::trim_ascii_whitespace(line.substr(colon + 1)));
      }
      start = end;
    }
    return "";
  }
  static std::size_t header_number(const std::string& request, std::size_t head_end) {
    const std::string value = header_value(request.substr(0, head_end), "content-length");
    return value.empty() ? 0 : std::stoul(value);
  }

  int capacity_;
  unsigned seed_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  ServerFigures figures_;
  std::vector<int> taken_;
  double next_slot_ = 0;
};

// The timer's values, as shipped (packaging/bq-wuq-pc-check-form-send-pending.timer).
struct TimerSchedule {
  double login_window = 60;   // every user logs in within the same minute
  double server_back = 60;    // the server answers from 9:01:00 on
  double startup = 60;        // OnStartupSec=1min
  double random_delay = 240;  // RandomizedDelaySec=4min
  double period = 900;        // OnUnitActiveSec=15min
  double naive_period = 60;   // the naive calendar timer: every full minute
};

struct Result {
  ServerFigures server;
  long lost = 0;
  long rounds = 0;
  double last_first_run = 0;  // the fleet's last first run of the timer
  double drained_at = 0;      // when the last outbox became empty
};

// A port on loopback that refuses: the server while it is away.
class RefusingPort {
 public:
  RefusingPort() {
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Bound but not listening: a connection is refused at once.
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("refusing port");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { close(socket_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/report"; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

Result simulate(bool ours, int machines, int capacity, const TimerSchedule& timer, unsigned seed,
                const fs::path& root) {
  fs::remove_all(root);
  // The same logins for both policies; the timer's and the backoff's dice apart.
  std::mt19937_64 logins(seed);
  std::mt19937_64 timer_dice(seed + 1);
  std::mt19937_64 pace_dice(seed + 2);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);

  struct Round {
    double time;
    int machine;
    bool at_login;
    bool operator>(const Round& other) const {
      return std::tie(time, machine) > std::tie(other.time, other.machine);
    }
  };
  std::vector<fs::path> outboxes;
  std::priority_queue<Round, std::vector<Round>, std::greater<>> rounds;  // earliest first
  for (int i = 0; i < machines; ++i) {
    outboxes.push_back(bq::outbox_directory(root / ("machine-" + std::to_string(i))));
    const std::string body = "{\"maquina\":" + std::to_string(i) + ",\"estado\":\"correcto\"}";
    bq::keep_report(outboxes.back(), body);
    rounds.push({uniform(logins) * timer.login_window, i, true});
  }

  FleetServer server(capacity, seed);
  const RefusingPort away;
  bq::RoundSettings settings;
  settings.url = server.url();
  settings.paced = ours;
  settings.pace.now = sim_now;
  settings.pace.uniform = [&] { return uniform(pace_dice); };
  // Simulated time stops while a round runs: the server answers at once.
  settings.http.limits.response_head = std::chrono::seconds(30);
  bq::RoundSettings at_login = settings;
  at_login.url = away.url();

  Result result;
  constexpr double kGiveUpAfter = 6 * 3600;
  while (!rounds.empty()) {
    const Round round = rounds.top();
    rounds.pop();
    if (round.time > kGiveUpAfter) break;
    sim_time = round.time;
    ++result.rounds;
    const std::size_t left =
        bq::deliver_kept_reports(outboxes[round.machine], round.at_login ? at_login : settings);
    if (round.at_login) {
      // The timer's first run after this login.
      const double first =
          ours ? round.time + timer.startup + uniform(timer_dice) * timer.random_delay
               : std::max(timer.server_back,
                          (std::floor(round.time / timer.naive_period) + 1) * timer.naive_period);
      result.last_first_run = std::max(result.last_first_run, first);
      rounds.push({first, round.machine, false});
      continue;
    }
    if (left == 0) {
      result.drained_at = std::max(result.drained_at, round.time);
      continue;
    }
    // The timer runs again whatever the round did; a paced round that finds
    // the wait running sends nothing.
    const double next = ours ? round.time + timer.period + uniform(timer_dice) * timer.random_delay
                             : round.time + timer.naive_period;
    rounds.push({next, round.machine, false});
  }
  result.server = server.figures();
  result.lost = machines - static_cast<long>(result.server.stored.size());
  fs::remove_all(root);
  return result;
}

std::string summary(const char* name, const Result& r) {
  const auto& counts = r.server.requests_per_second;
  const long peak = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
  char line[256];
  std::snprintf(line, sizeof line,
                "%s: stored all in %.1f s, peak %ld/s, 503s %ld, copies %ld, after dedup %ld, "
                "lost %ld",
                name, r.server.last_first_store, peak, r.server.rejected, r.server.copies,
                r.server.copies_after_dedup, r.lost);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  int machines = 2000;
  int capacity = 200;
  unsigned seed = 1;
  TimerSchedule timer;
  std::string csv;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--machines") machines = std::atoi(argv[i + 1]);
    if (option == "--capacity") capacity = std::atoi(argv[i + 1]);
    if (option == "--random-delay") timer.random_delay = std::atof(argv[i + 1]);
    if (option == "--seed") seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
    if (option == "--csv") csv = argv[i + 1];
  }
  if (machines < 1 || machines > 10000 || capacity < 1 || timer.random_delay < 0) {
    std::fprintf(stderr,
                 "usage: fleet_bench [--machines 1..10000] [--capacity C] [--random-delay S] "
                 "[--seed S] [--csv FILE]\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The rounds' own lines (thousands of them) go nowhere; ours go to the saved stdout.
  std::fflush(stdout);
  const int report = dup(STDOUT_FILENO);
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(quiet, STDOUT_FILENO);
  dup2(quiet, STDERR_FILENO);
  FILE* out = fdopen(report, "w");

  const fs::path root =
      (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
      ("bq-fleet-" + std::to_string(getpid()));
  const double ideal = static_cast<double>(machines) / capacity;
  std::fprintf(out,
               "%d machines, one report each kept while the server was away; all log in "
               "between 9:00:00 and 9:01:00, the server is back at 9:01:00\n"
               "server capacity %d requests/s; ideal drain N / capacity = %.1f s\n"
               "ours: the shipped timer, first run 1 min + random 0-%.0f s after login, then "
               "every 15 min + random 0-%.0f s; Retry-After, backoff with full jitter\n"
               "naive: a timer on every full minute, all machines at the same tick, no jitter, "
               "no Retry-After, no backoff\n",
               machines, capacity, ideal, timer.random_delay, timer.random_delay);
  std::fflush(out);
  const auto started = std::chrono::steady_clock::now();
  const Result ours = simulate(true, machines, capacity, timer, seed, root);
  const double ours_real =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const Result naive = simulate(false, machines, capacity, timer, seed, root);
  const double naive_real =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() - ours_real;

  std::fprintf(out, "%-36s %12s %12s\n", "", "ours", "naive");
  std::fprintf(out, "%-36s %12ld %12ld\n", "rounds run", ours.rounds, naive.rounds);
  std::fprintf(
      out, "%-36s %12zu %12zu\n", "server requests",
      static_cast<std::size_t>(std::accumulate(ours.server.requests_per_second.begin(),
                                               ours.server.requests_per_second.end(), 0L)),
      static_cast<std::size_t>(std::accumulate(naive.server.requests_per_second.begin(),
                                               naive.server.requests_per_second.end(), 0L)));
  std::fprintf(out, "%-36s %12.1f %12.1f\n", "last first run of the timer (s)", ours.last_first_run,
               naive.last_first_run);
  std::fprintf(out, "%-36s %12.1f %12.1f\n", "outboxes empty after (s)", ours.drained_at,
               naive.drained_at);
  std::fprintf(out, "%-36s %12.1f %12.1f\n", "real time of the run (s)", ours_real, naive_real);
  std::fprintf(out, "%s\n%s\n", summary("ours", ours).c_str(), summary("naive", naive).c_str());
  if (!csv.empty()) {
    std::ofstream file(csv);
    file << "# machines " << machines << " capacity " << capacity << "\n";
    file << "second,ours,naive\n";
    const auto& a = ours.server.requests_per_second;
    const auto& b = naive.server.requests_per_second;
    for (std::size_t s = 0; s < std::max(a.size(), b.size()); ++s) {
      file << s << "," << (s < a.size() ? a[s] : 0) << "," << (s < b.size() ? b[s] : 0) << "\n";
    }
  }
  std::fclose(out);
  _exit(0);
}
