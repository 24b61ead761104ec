#include <curl/curl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "app/api_url.hpp"
#include "app/app_context.hpp"
#include "app/check_every.hpp"
#include "app/commands.hpp"
#include "app/page_language.hpp"
#include "common/exit_status.hpp"
#include "common/output.hpp"
#include "common/overloaded.hpp"
#include "report/delivery_pace.hpp"
#include "report/dry_run.hpp"
#include "report/last_report.hpp"
#include "report/outbox_delivery.hpp"
#include "report/submit_form.hpp"
#include "shell/shell.hpp"

namespace {

[[noreturn]] void fatal(const std::string& message) {
  bq::write_line(bq::Stream::err, message);
  std::_Exit(bq::kFatalStatus);
}

// A delivery round of kept reports may still be running on its own thread:
// exit() would run atexit handlers (OpenSSL's among them) and static
// destructors underneath it. Our output is unbuffered; stdio's goes out now.
[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

// The page's commands, one arm for each kind of work: a kind without its
// arm does not compile.
void run_command(bq::CommandWork work, bool dry_run) {
  std::visit(
      bq::Overloaded{
          [dry_run](const bq::SubmitForm& submit) { bq::submit_form(submit.data, dry_run); },
      },
      work);
}

}  // namespace

int main(int argc, char** argv) {
  bq::prepare_standard_streams();
  // The program name counts too: the switches are looked for among all.
  const std::vector<std::string> arguments(argv, argv + argc);
  const bool dry_run = bq::is_dry_run(arguments);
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
  if (bq::is_send_pending(arguments)) {
    end_process(bq::send_pending(bq::data_directory_from_environment(), dry_run));
  }

  // With a check period, a recent report means no window this time: only
  // the kept reports are delivered. A preview always shows the form.
  if (!dry_run) {
    const bq::CheckEvery every = bq::check_every_from_environment();
    if (every.invalid) {
      bq::write_line(bq::Stream::err,
                     "[ERROR] BQ_CHECK_EVERY is not 0, <n>h or <n>d; the check is shown at "
                     "every start");
    }
    const auto data_directory = bq::data_directory_from_environment();
    const auto now = bq::WallClock::now();
    const auto last = data_directory ? bq::read_last_report(*data_directory) : std::nullopt;
    if (const auto due = bq::next_check_due(last, every.period, now)) {
      bq::write_line(bq::Stream::out, "[OK] Check not due: the last report was made at " +
                                          bq::utc_time_text(*last) + "; the next is due at " +
                                          bq::utc_time_text(*due));
      bq::send_pending(data_directory, false);
      end_process(0);
    }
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
    bq::AppContext context = bq::build_app_context(
        bq::embedded_assets(), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    context.webview.page_language = bq::page_language(bq::locale_environment_now());
    // Kept reports go once the form is on the screen, on a thread of their own.
    const auto data_directory = context.webview.data_directory;
    end_process(bq::run_shell(
        context, {
                     .run_command =
                         [dry_run](bq::CommandWork work) { run_command(std::move(work), dry_run); },
                     .after_first_load =
                         [data_directory, dry_run] {
                           bq::deliver_kept_reports_in_background(data_directory, dry_run);
                         },
                 }));
  } catch (const std::exception& e) {
    fatal(std::string("error while running application: ") + e.what());
  }
}
