#include "shell/sandbox.hpp"

#include <glib.h>

#include <optional>
#include <string>

#include "common/output.hpp"

namespace bq {
namespace {

// Where WebKit runs bubblewrap from (built into WebKitGTK), and the
// namespaces it asks for the web process.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";

// Why bubblewrap cannot make the web process's namespaces, or nothing when
// it can: a run of it with the same namespaces, over a read-only view of
// the system, of a program that does nothing.
std::optional<std::string> sandbox_refusal() {
  if (!g_file_test(kBubblewrap, G_FILE_TEST_IS_EXECUTABLE)) {
    return std::string(kBubblewrap) + " is missing";
  }
  const char* argv[] = {kBubblewrap,
                        "--unshare-uts",
                        "--unshare-pid",
                        "--unshare-net",
                        "--die-with-parent",
                        "--ro-bind",
                        "/",
                        "/",
                        "--",
                        "/bin/true",
                        nullptr};
  g_autofree gchar* errors = nullptr;
  gint status = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                    nullptr, nullptr, nullptr, &errors, &status, &error)) {
    return std::string("cannot run ") + kBubblewrap + ": " + error->message;
  }
  if (g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  std::string said = errors ? errors : "";
  said = said.substr(0, said.find('\n'));
  if (said.empty()) said = "it failed without a word";
  return "bubblewrap cannot make the web process's namespaces here (" + said + ")";
}

}  // namespace

void enable_sandbox(WebKitWebContext* context) {
  if (auto refusal = sandbox_refusal()) {
    write_line(Stream::err, "[ERROR] The page runs without WebKit's sandbox: " + *refusal);
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace bq
