#include "shell/paste_keys.hpp"

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json_text.hpp"
#include "shell/gobject_ptr.hpp"

namespace bq {
namespace {

// Far more than any field of the page takes: the page cuts it to the room
// its field has left, and says so.
constexpr std::size_t kPasteBytes = std::size_t{1} << 20;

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

// The start of UTF-8 text within `bytes`, not cutting a character.
std::string_view utf8_start(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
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

void on_text_cb(GtkClipboard*, const gchar* text, gpointer user_data) {
  GObjectPtr<WebKitWebView> view(static_cast<WebKitWebView*>(user_data));
  if (!text || !*text) return;
  const std::string script = paste_script(utf8_start(text, kPasteBytes));
  webkit_web_view_evaluate_javascript(view.get(), script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_key_press_cb(GtkWidget*, GdkEventKey* event, gpointer view) {
  if (!is_paste_key(*event)) return FALSE;
  GtkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(view), GDK_SELECTION_CLIPBOARD);
  // The view is kept until the text arrives.
  gtk_clipboard_request_text(clipboard, on_text_cb, g_object_ref(view));
  return TRUE;
}

}  // namespace

void install_paste_keys(GtkWindow* window, WebKitWebView* view) {
  g_signal_connect_object(window, "key-press-event", G_CALLBACK(on_key_press_cb), view,
                          GConnectFlags(0));
}

}  // namespace bq
