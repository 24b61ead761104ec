#include "shell/paste_keys.hpp"

#include <gdk/gdkx.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/json_text.hpp"
#include "common/utf8.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/x11_clipboard.hpp"

namespace bq {
namespace {

// Far more than any field of the page takes: the page cuts it to the room
// its field has left, and says so.
constexpr std::size_t kPasteBytes = std::size_t{1} << 20;

// How long an X clipboard owner may take to hand over the text; after it the
// read gives up, so an owner that never answers does not hold a thread.
constexpr std::chrono::milliseconds kReadLimit{10000};

// The view's read in flight (its GCancellable): a newer paste key cancels it.
constexpr char kReadInFlight[] = "bq-paste-read";

bool is_paste_key(const GdkEventKey& event) {
  const auto modifiers = event.state & gtk_accelerator_get_default_mod_mask();
  switch (event.keyval) {
    case GDK_KEY_v:
    case GDK_KEY_V:
      return modifiers == GDK_CONTROL_MASK || modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    case GDK_KEY_Insert:
    case GDK_KEY_KP_Insert:
      return modifiers == GDK_SHIFT_MASK;
    default:
      return false;
  }
}

// A paste event as the webview fires one, on the focused element; when
// nothing cancels it, the text goes in as a paste's would.
std::string paste_script(std::string_view text) {
  return "(function (text) {"
         " const target = document.activeElement;"
         " if (!target) return;"
         " const data = new DataTransfer();"
         " data.setData('text/plain', text);"
         " const event = new ClipboardEvent('paste',"
         " { clipboardData: data, bubbles: true, cancelable: true });"
         " if (target.dispatchEvent(event)) document.execCommand('insertText', false, text);"
         "})(" +
         js_string_literal(text) + ");";
}

void paste(WebKitWebView* view, std::string_view text) {
  if (text.empty()) return;
  const std::string script = paste_script(utf8_prefix(text, kPasteBytes));
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Without X (Wayland), GTK reads the clipboard, all of it, in the main loop.
void on_text_cb(GtkClipboard*, const gchar* text, gpointer user_data) {
  GObjectPtr<WebKitWebView> view(static_cast<WebKitWebView*>(user_data));
  if (text) paste(view.get(), text);
}

// The cancellable's file descriptor, readable once it is cancelled, for as
// long as this lives.
class CancelFd {
 public:
  explicit CancelFd(GCancellable* cancellable)
      : cancellable_(cancellable), fd_(g_cancellable_get_fd(cancellable)) {}
  ~CancelFd() {
    if (fd_ >= 0) g_cancellable_release_fd(cancellable_);
  }
  CancelFd(const CancelFd&) = delete;
  CancelFd& operator=(const CancelFd&) = delete;

  int get() const { return fd_; }

 private:
  GCancellable* cancellable_;
  int fd_;
};

void delete_text(gpointer text) { delete static_cast<std::string*>(text); }
void delete_read(gpointer read) { delete static_cast<ClipboardRead*>(read); }

// In a worker thread of GLib's pool.
void read_in_thread_cb(GTask* task, gpointer, gpointer task_data, GCancellable* cancellable) {
  const CancelFd cancel_fd(cancellable);
  ClipboardRead read = *static_cast<const ClipboardRead*>(task_data);
  read.cancel_fd = cancel_fd.get();
  auto text = std::make_unique<std::string>(read_x11_clipboard(read));
  g_task_return_pointer(task, text.release(), delete_text);
}

// Back in the main loop; the task held the view until now. A cancelled
// read (a newer paste key came) brings nothing.
void on_read_done_cb(GObject* view, GAsyncResult* result, gpointer) {
  const std::unique_ptr<std::string> text(
      static_cast<std::string*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
  if (text) paste(WEBKIT_WEB_VIEW(view), *text);
}

void read_x11_in_background(WebKitWebView* view, GdkDisplay* display, guint32 time) {
  if (auto* earlier =
          static_cast<GCancellable*>(g_object_get_data(G_OBJECT(view), kReadInFlight))) {
    g_cancellable_cancel(earlier);
  }
  GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
  g_object_set_data_full(G_OBJECT(view), kReadInFlight, g_object_ref(cancellable.get()),
                         g_object_unref);
  GObjectPtr<GTask> task = adopt(g_task_new(view, cancellable.get(), on_read_done_cb, nullptr));
  g_task_set_task_data(
      task.get(),
      new ClipboardRead{gdk_display_get_name(display), time, kPasteBytes, kReadLimit, -1},
      delete_read);
  // The running task holds its own reference, and one to the view.
  g_task_run_in_thread(task.get(), read_in_thread_cb);
}

gboolean on_key_press_cb(GtkWidget*, GdkEventKey* event, gpointer user_data) {
  if (!is_paste_key(*event)) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(user_data);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(view));
  if (GDK_IS_X11_DISPLAY(display)) {
    read_x11_in_background(view, display, event->time);
  } else {
    GtkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(view), GDK_SELECTION_CLIPBOARD);
    // The view is kept until the text arrives.
    gtk_clipboard_request_text(clipboard, on_text_cb, g_object_ref(view));
  }
  return TRUE;
}

}  // namespace

void install_paste_keys(GtkWindow* window, WebKitWebView* view) {
  g_signal_connect_object(window, "key-press-event", G_CALLBACK(on_key_press_cb), view,
                          GConnectFlags(0));
}

}  // namespace bq
