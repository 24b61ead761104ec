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
// read gives up, so an owner that never answers or never finishes does not
// hold a thread.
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

// One paste's read under X11, owned by its worker thread.
struct PasteRead {
  ClipboardRead read;
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<GCancellable> cancellable;
};

// The read's outcome on its way to the main loop, with the view: its
// reference is dropped there, never in the worker thread.
struct Delivery {
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<GCancellable> cancellable;
  std::string text;
};

void delete_delivery(gpointer delivery) { delete static_cast<Delivery*>(delivery); }

// A read cancelled by a newer paste key brings nothing.
gboolean deliver_cb(gpointer data) {
  const auto& delivery = *static_cast<const Delivery*>(data);
  if (!g_cancellable_is_cancelled(delivery.cancellable.get())) {
    paste(delivery.view.get(), delivery.text);
  }
  return G_SOURCE_REMOVE;
}

gpointer read_thread(gpointer data) {
  const std::unique_ptr<PasteRead> job(static_cast<PasteRead*>(data));
  const CancelFd cancel_fd(job->cancellable.get());
  ClipboardRead read = job->read;
  read.cancel_fd = cancel_fd.get();
  read_x11_clipboard(read, [&job](std::string text) {
    auto* delivery =
        new Delivery{std::move(job->view),
                     GObjectPtr<GCancellable>(G_CANCELLABLE(g_object_ref(job->cancellable.get()))),
                     std::move(text)};
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_cb, delivery, delete_delivery);
  });
  return nullptr;
}

void read_x11_in_background(WebKitWebView* view, GdkDisplay* display, guint32 time) {
  if (auto* earlier =
          static_cast<GCancellable*>(g_object_get_data(G_OBJECT(view), kReadInFlight))) {
    g_cancellable_cancel(earlier);
  }
  GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
  g_object_set_data_full(G_OBJECT(view), kReadInFlight, g_object_ref(cancellable.get()),
                         g_object_unref);
  auto job = std::make_unique<PasteRead>(PasteRead{
      ClipboardRead{gdk_display_get_name(display), time, kPasteBytes, kReadLimit, -1},
      GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(view))), std::move(cancellable)});
  g_autoptr(GThread) thread = g_thread_try_new("bq-paste", read_thread, job.get(), nullptr);
  // The thread owns the read from here; it is not joined.
  if (thread) job.release();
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
