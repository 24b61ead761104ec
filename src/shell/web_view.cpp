#include "shell/web_view.hpp"

#include <memory>
#include <string>

#include "common/output.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/sandbox.hpp"

namespace bq {
namespace {

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "terminated by the API";
  }
  return "unknown reason";
}

// Without this the window would stay blank with no way out for the user.
void on_web_process_terminated_cb(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  gpointer user_data) {
  const auto* start_url = static_cast<const std::string*>(user_data);
  write_line(Stream::err, std::string("[ERROR] Web process terminated (") +
                              termination_reason(reason) + "); reloading the start page");
  webkit_web_view_load_uri(view, start_url->c_str());
}

// Works around WebKit's own drop handler, which navigates the view to a
// dropped file and so replaces the form: files dropped on the window are
// taken here first. WebKitGTK 4.0 and 4.1 have no setting that keeps a drop
// from navigating; these handlers can go when the WebKitGTK in use has one.
bool carries_uri_list(GdkDragContext* drag) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

gboolean on_drag_motion_cb(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!carries_uri_list(drag)) return FALSE;
  gdk_drag_status(drag, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_drag_drop_cb(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!carries_uri_list(drag)) return FALSE;
  gtk_drag_finish(drag, FALSE, FALSE, time);
  return TRUE;
}

void on_close_cb(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

#ifdef BQ_ENABLE_AUTOMATION
WebKitWebView* on_automation_create_web_view_cb(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view_cb), view);
}
#endif

}  // namespace

GObjectPtr<WebKitWebContext> create_web_context(const AppContext& context) {
  GObjectPtr<WebKitWebsiteDataManager> manager;
  if (const auto& dir = context.webview.data_directory) {
    const std::string base = dir->string();
    // Every kind of storage goes below the one directory: WebKit would
    // otherwise use directories named after the program under
    // XDG_DATA_HOME and XDG_CACHE_HOME.
    const std::string hsts = (*dir / "hsts").string();
    manager = adopt(webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                    "base-cache-directory", base.c_str(),
                                                    "hsts-cache-directory", hsts.c_str(), nullptr));
  } else {
    manager = adopt(webkit_website_data_manager_new(nullptr));
  }
  GObjectPtr<WebKitWebContext> web_context =
      adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  register_asset_scheme(web_context.get(), &context.assets);
  enable_sandbox(web_context.get());
#ifdef BQ_ENABLE_AUTOMATION
  webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
#endif
  return web_context;
}

GObjectPtr<WebKitWebView> create_web_view(const AppContext& context, WebKitWebContext* web_context,
                                          GtkWindow* window, BridgeHost& bridge) {
  GObjectPtr<WebKitUserContentManager> content_manager = adopt(webkit_user_content_manager_new());
  install_bridge(bridge, content_manager.get());
  GObjectPtr<WebKitSettings> settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  // A static form needs no GPU compositing, and without it the window also
  // avoids the blank pages that some GPU drivers and virtual machines show.
  // Not only a workaround, then: it stays unless the page comes to need
  // the GPU (animation, WebGL) on machines whose drivers are known to show it.
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef BQ_ENABLE_AUTOMATION
  constexpr gboolean automated = TRUE;
#else
  constexpr gboolean automated = FALSE;
#endif
  GObjectPtr<WebKitWebView> view = ref_sink(
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings",
                                   settings.get(), "user-content-manager", content_manager.get(),
                                   "is-controlled-by-automation", automated, nullptr)));
  attach_bridge(bridge, view.get());
#ifdef BQ_ENABLE_AUTOMATION
  g_signal_connect_object(web_context, "automation-started", G_CALLBACK(on_automation_started_cb),
                          view.get(), GConnectFlags(0));
#endif
  auto start_url = std::make_unique<std::string>(start_page_url(context.window.start_page));
  g_signal_connect_data(
      view.get(), "web-process-terminated", G_CALLBACK(on_web_process_terminated_cb),
      start_url.release(), [](gpointer url, GClosure*) { delete static_cast<std::string*>(url); },
      GConnectFlags(0));
  g_signal_connect(view.get(), "close", G_CALLBACK(on_close_cb), window);
  if (context.window.file_drop) {
    g_signal_connect(view.get(), "drag-motion", G_CALLBACK(on_drag_motion_cb), nullptr);
    g_signal_connect(view.get(), "drag-drop", G_CALLBACK(on_drag_drop_cb), nullptr);
  }
  return view;
}

}  // namespace bq
