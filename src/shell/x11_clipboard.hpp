#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace bq {

// One bounded read of the X CLIPBOARD selection as text.
struct ClipboardRead {
  std::string display;        // the X display's name, as the program's own connection has it
  std::uint32_t time = 0;     // the server time of the key press that asked; 0 for now
  std::size_t max_bytes = 0;  // the most text kept, in UTF-8 bytes
  std::chrono::milliseconds limit{0};  // the longest the owner may take for all of it
  int cancel_fd = -1;  // readable once the text is not wanted; stops only a wait for the owner
};

// Reads the clipboard's text on a connection of its own, asking for
// UTF8_STRING and then for STRING (Latin-1), and stops fetching as soon as
// it holds `max_bytes`: an owner that offers 50 MiB sends the first of its
// increments. Calls `deliver` once, as soon as the outcome is known, with the
// start of the text as UTF-8 that splits no character, or with "" when there
// is no text: no owner, an owner that refuses both types or does not answer
// in time, the read cancelled before the owner answered, or no display.
// Then, when an INCR transfer was left unfinished, it lets the owner send the
// rest, deleting each increment unread, until the end or the limit. Blocks
// the calling thread at most for the limit; meant for a worker thread.
void read_x11_clipboard(const ClipboardRead& read, const std::function<void(std::string)>& deliver);

}  // namespace bq
