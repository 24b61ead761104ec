#include <curl/curl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "app/api_url.hpp"
#include "app/app_context.hpp"
#include "common/output.hpp"
#include "report/dry_run.hpp"
#include "report/outbox_delivery.hpp"
#include "shell/shell.hpp"

namespace {

constexpr int kFatalStatus = 101;

[[noreturn]] void fatal(const std::string& message) {
  bq::write_line(bq::Stream::err, message);
  std::_Exit(kFatalStatus);
}

// A delivery round of kept reports may still be running on its own thread:
// exit() would run atexit handlers (OpenSSL's among them) and static
// destructors underneath it. Our output is unbuffered; stdio's goes out now.
[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

}  // namespace

int main() {
  bq::prepare_standard_streams();
  // libcurl's global set-up is not thread-safe: it runs here, before GTK or
  // WebKit start any thread. A failure shows later as a failed send.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // A reader that is only slow (a full pipe) does not stop the check; one
  // that refuses the line does.
  if (!bq::write_line(bq::Stream::out, "[DEBUG] BQ_API_URL = " + bq::get_api_url()) &&
      errno != ETIMEDOUT) {
    fatal(std::string("failed to write to standard output: ") + std::strerror(errno));
  }

  // Delivers the kept reports and ends, without a window or a display.
  if (bq::is_send_pending(bq::process_arguments())) {
    end_process(bq::send_pending(bq::data_directory_from_environment()));
  }

#ifndef BQ_ENABLE_AUTOMATION
  // A remote-inspector listener would let any local user script the form
  // and call the bridge; only the automation build may open one.
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif

  if (getpid() != static_cast<pid_t>(syscall(SYS_gettid))) {
    fatal("error while running application: not started on the main thread");
  }

  try {
    const bq::AppContext context = bq::build_app_context(
        bq::embedded_assets(), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    bq::BridgeHost bridge = bq::make_bridge_host(context);
    end_process(bq::run_shell(context, bridge));
  } catch (const std::exception& e) {
    fatal(std::string("error while running application: ") + e.what());
  }
}
