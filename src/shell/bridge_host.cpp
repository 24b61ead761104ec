#include "shell/bridge_host.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "bridge/background_task.hpp"
#include "bridge/handle_message.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/link_opening.hpp"
#include "bridge/scripts.hpp"
#include "common/output.hpp"
#include "common/overloaded.hpp"
#include "shell/gobject_ptr.hpp"

namespace bq {
namespace {

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Replies go out at once, except before the webview's first load has
// committed: a script evaluated then would be lost.
void deliver(BridgeHost& host, std::string script) {
  if (auto now = host.held.submit(std::move(script)); now && host.view) {
    evaluate(host.view, *now);
  }
}

void on_load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer user_data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& host = *static_cast<BridgeHost*>(user_data);
  for (const std::string& script : host.held.release()) evaluate(host.view, script);
}

struct BackgroundJob {
  BackgroundTask task;
  std::string search_path;
  BridgeHost* host;
};

// Runs on a thread of GLib's shared task pool.
void run_job_in_thread_cb(GTask* gtask, gpointer, gpointer task_data, GCancellable*) {
  const auto* job = static_cast<const BackgroundJob*>(task_data);
  std::unique_ptr<std::string> script;
  try {
    script = std::make_unique<std::string>(run_background_task(job->task, job->search_path));
  } catch (...) {
    // Out of memory for the reply: the call stays unanswered.
  }
  g_task_return_pointer(gtask, script.release(),
                        [](gpointer p) { delete static_cast<std::string*>(p); });
}

// Back on the main thread.
void on_job_done_cb(GObject*, GAsyncResult* result, gpointer) {
  GTask* gtask = G_TASK(result);
  const auto* job = static_cast<const BackgroundJob*>(g_task_get_task_data(gtask));
  std::unique_ptr<std::string> script(
      static_cast<std::string*>(g_task_propagate_pointer(gtask, nullptr)));
  if (!script) return;
  try {
    deliver(*job->host, std::move(*script));
  } catch (...) {
    // Out of memory while holding the reply: the call stays unanswered.
  }
}

void run_in_background(BridgeHost& host, BackgroundTask task) {
  auto job = std::make_unique<BackgroundJob>(std::move(task), host.search_path, &host);
  GObjectPtr<GTask> gtask = adopt(g_task_new(nullptr, nullptr, on_job_done_cb, nullptr));
  g_task_set_task_data(gtask.get(), job.release(),
                       [](gpointer p) { delete static_cast<BackgroundJob*>(p); });
  g_task_run_in_thread(gtask.get(), run_job_in_thread_cb);
}

void carry_out(BridgeHost& host, Decision decision);

void carry_failure(BridgeHost& host, std::optional<ReplyIds> reply, std::string_view reason) {
  try {
    carry_out(host, request_failed(reply, reason));
  } catch (...) {
    // Out of memory even for the rejection: the call stays unanswered.
  }
}

// Runs `work`; any exception becomes a rejection of the call (or, without
// a call to answer, a line on standard error). Exceptions must not leave a
// GLib callback: they would end the program.
template <class Work>
void answer_guarded(BridgeHost& host, std::optional<ReplyIds> reply, Work&& work) {
  try {
    work();
    return;
  } catch (const std::exception& e) {
    carry_failure(host, reply, e.what());
  } catch (...) {
    carry_failure(host, reply, "unknown failure");
  }
}

// The call a decision answers, when it carries one.
std::optional<ReplyIds> reply_of(const Decision& decision) {
  if (const auto* dialog = std::get_if<ShowSaveDialog>(&decision)) return dialog->reply;
  if (const auto* background = std::get_if<RunInBackground>(&decision)) {
    return background->task.reply;
  }
  return std::nullopt;
}

void carry_out(BridgeHost& host, Decision decision) {
  std::visit(Overloaded{
                 [](DropMessage& d) {
                   if (d.stderr_line) write_line(Stream::err, *d.stderr_line);
                 },
                 [](PageLoaded&) {
                   // The application registers no page-load hooks.
                 },
                 [&host](EvaluateScript& d) { deliver(host, std::move(d.script)); },
                 [&host](RunCommand& d) { host.run_command(std::move(d.work)); },
                 [&host](RunInBackground& d) { run_in_background(host, std::move(d.task)); },
                 [&host](ShowSaveDialog& d) {
                   GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(host.view));
                   ReplyIds reply = d.reply;
                   host.save_dialogs.show(
                       GTK_WINDOW(toplevel), d.request,
                       [&host, reply](std::optional<std::filesystem::path> chosen) {
                         answer_guarded(host, reply, [&] {
                           deliver(host, save_dialog_reply_script(reply, chosen, host.scope));
                         });
                       });
                 },
             },
             decision);
}

// One message at a time, in the order the page posted them: the signal is
// emitted on the main thread for each message in turn.
void on_script_message_cb(WebKitUserContentManager*, WebKitJavascriptResult* result,
                          gpointer user_data) {
  auto& host = *static_cast<BridgeHost*>(user_data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  g_autofree char* text = jsc_value_to_string(value);
  const char* uri = host.view ? webkit_web_view_get_uri(host.view) : nullptr;
  Decision decision = handle_message(text ? text : "", uri ? uri : "", host.settings, host.scope);
  const std::optional<ReplyIds> reply = reply_of(decision);
  answer_guarded(host, reply, [&] { carry_out(host, std::move(decision)); });
}

std::optional<std::filesystem::path> user_directory(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  if (!dir) return std::nullopt;
  return std::filesystem::path(dir);
}

}  // namespace

BridgeHost make_bridge_host(const AppContext& context,
                            std::function<void(CommandWork)> run_command) {
  std::optional<std::string> key = generate_invoke_key();
  if (!key) throw std::runtime_error(std::string(kInvokeKeyFailure));
  std::optional<std::string> handler_name = generate_handler_name();
  if (!handler_name) throw std::runtime_error(std::string(kInvokeKeyFailure));
  UserDirectories directories{
      .desktop = user_directory(G_USER_DIRECTORY_DESKTOP),
      .document = user_directory(G_USER_DIRECTORY_DOCUMENTS),
      .download = user_directory(G_USER_DIRECTORY_DOWNLOAD),
      .home = std::filesystem::path(g_get_home_dir()),
  };
  FileScope scope;
  try {
    scope = build_file_scope(context.facilities.file_scope, directories);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(std::string("invalid file scope: ") + e.what());
  }
  return BridgeHost{
      .settings = make_bridge_settings(context, std::move(*key)),
      .scope = std::move(scope),
      .search_path = program_search_path(),
      .handler_name = std::move(*handler_name),
      .page_language = std::string(context.webview.page_language),
      .run_command = std::move(run_command),
      .held = {},
      .save_dialogs = {},
      .view = nullptr,
  };
}

// The scripts go into top-level documents only, and each checks first that
// its document is of the internal origin: WebKit's allow-list patterns need
// a path, and the start page "app://localhost" has none. The message handler
// exists only in the relay's script world: WebKitGTK 4.0/4.1 does not say
// which frame posted a message, so no other frame and no foreign page must
// be able to post at all.
void install_bridge(BridgeHost& host, WebKitUserContentManager* content_manager) {
  const std::string world(kBridgeWorld);
  BridgeScripts scripts =
      bridge_user_scripts(host.handler_name, host.settings.invoke_key, host.page_language);
  g_autoptr(WebKitUserScript) relay = webkit_user_script_new_for_world(
      scripts.relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager, relay);
  for (const std::string& source : scripts.page) {
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager, script);
  }
  const std::string signal = "script-message-received::" + host.handler_name;
  g_signal_connect(content_manager, signal.c_str(), G_CALLBACK(on_script_message_cb), &host);
  webkit_user_content_manager_register_script_message_handler_in_world(
      content_manager, host.handler_name.c_str(), world.c_str());
}

void attach_bridge(BridgeHost& host, WebKitWebView* view) {
  host.view = view;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed_cb), &host);
}

}  // namespace bq
