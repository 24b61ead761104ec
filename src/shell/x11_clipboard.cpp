// Written by hand because nothing on the system reads a bounded start of a
// selection: GTK reads all of it in the main loop (every INCR increment, then
// the conversion), seconds for 50 MiB with the window frozen meanwhile. This
// speaks the ICCCM selection protocol (ConvertSelection, INCR) itself, on a
// connection of its own in a worker thread. XCB rather than Xlib: Xlib's
// error handler is one for the whole process (GDK's, which does not know this
// connection), while XCB returns errors to the caller and keeps no state
// shared between connections.

#include "shell/x11_clipboard.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/utf8.hpp"

namespace bq {
namespace {

using Clock = std::chrono::steady_clock;

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// XCB's replies and events are malloc'd.
struct Free {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// An unmapped window of ours that receives the selection's text; destroying
// it also tells an owner in the middle of an INCR transfer that we stopped.
class Requestor {
 public:
  Requestor(xcb_connection_t* connection, xcb_window_t root)
      : connection_(connection), id_(xcb_generate_id(connection)) {
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, 0, id_, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  }
  ~Requestor() {
    xcb_destroy_window(connection_, id_);
    xcb_flush(connection_);
  }
  Requestor(const Requestor&) = delete;
  Requestor& operator=(const Requestor&) = delete;

  xcb_window_t id() const { return id_; }

 private:
  xcb_connection_t* connection_;
  xcb_window_t id_;
};

struct Atoms {
  xcb_atom_t clipboard;
  xcb_atom_t utf8_string;
  xcb_atom_t incr;
  xcb_atom_t property;  // where the owner puts the text for us
};

std::optional<Atoms> intern_atoms(xcb_connection_t* connection) {
  constexpr std::array<std::string_view, 4> kNames = {"CLIPBOARD", "UTF8_STRING", "INCR",
                                                      "BQ_PASTE"};
  std::array<xcb_intern_atom_cookie_t, kNames.size()> cookies;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    cookies[i] = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(kNames[i].size()),
                                 kNames[i].data());
  }
  std::array<xcb_atom_t, kNames.size()> atoms{};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookies[i], nullptr));
    if (!reply) return std::nullopt;
    atoms[i] = reply->atom;
  }
  return Atoms{atoms[0], atoms[1], atoms[2], atoms[3]};
}

xcb_window_t root_of(xcb_connection_t* connection, int screen_number) {
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  return screens.rem > 0 ? screens.data->root : XCB_NONE;
}

// The next event, or nothing once the deadline has passed, the read is
// cancelled or the connection is broken.
Owned<xcb_generic_event_t> next_event(xcb_connection_t* connection, Clock::time_point deadline,
                                      int cancel_fd) {
  for (;;) {
    if (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      return Owned<xcb_generic_event_t>(event);
    }
    if (xcb_connection_has_error(connection)) return nullptr;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return nullptr;
    std::array<pollfd, 2> fds = {pollfd{xcb_get_file_descriptor(connection), POLLIN, 0},
                                 pollfd{cancel_fd, POLLIN, 0}};
    const nfds_t count = cancel_fd >= 0 ? 2 : 1;
    const int ready = poll(fds.data(), count, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return nullptr;
    if (count == 2 && fds[1].revents != 0) return nullptr;
  }
}

// What one request for a target brought.
struct Received {
  bool answered = false;  // false: the owner refused the target
  xcb_atom_t type = XCB_NONE;
  std::string bytes;
  bool transfer_open = false;  // an INCR transfer stopped before its end
};

// Everything one read works with.
struct Session {
  xcb_connection_t* connection;
  const Atoms& atoms;
  xcb_window_t window;
  std::size_t wanted;  // bytes enough to cut the text at a character boundary
  Clock::time_point deadline;
  int cancel_fd;
};

// Takes the property's value (up to what is still wanted) and deletes it
// when it was taken whole; nothing when the connection failed.
Owned<xcb_get_property_reply_t> take_property(const Session& session, std::size_t held) {
  const std::size_t words = (session.wanted - std::min(held, session.wanted) + 3) / 4;
  const auto cookie =
      xcb_get_property(session.connection, 1, session.window, session.atoms.property,
                       XCB_GET_PROPERTY_TYPE_ANY, 0, static_cast<std::uint32_t>(words));
  return Owned<xcb_get_property_reply_t>(
      xcb_get_property_reply(session.connection, cookie, nullptr));
}

void append_value(const xcb_get_property_reply_t& reply, std::string& bytes) {
  if (reply.format != 8) return;
  const auto* value = static_cast<const char*>(xcb_get_property_value(&reply));
  bytes.append(value, static_cast<std::size_t>(xcb_get_property_value_length(&reply)));
}

// Waits for the owner's next increment in the property; false when the
// deadline passed first. Once the owner is sending, only the deadline stops
// the wait: an owner left in the middle of a transfer may wait for ever.
bool await_increment(const Session& session) {
  for (;;) {
    Owned<xcb_generic_event_t> event = next_event(session.connection, session.deadline, -1);
    if (!event) return false;
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) continue;
    const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    if (notify.window == session.window && notify.atom == session.atoms.property &&
        notify.state == XCB_PROPERTY_NEW_VALUE) {
      return true;
    }
  }
}

// The rest of an INCR transfer: each new value of the property is one
// increment, deleting it asks for the next, an empty one ends it. Stops
// once enough is held.
std::optional<Received> receive_increments(const Session& session) {
  Received received{true, XCB_NONE, {}, true};
  for (;;) {
    if (!await_increment(session)) return std::nullopt;
    Owned<xcb_get_property_reply_t> reply = take_property(session, received.bytes.size());
    if (!reply) return std::nullopt;
    if (xcb_get_property_value_length(reply.get()) == 0) {
      received.transfer_open = false;
      return received;
    }
    received.type = reply->type;
    append_value(*reply, received.bytes);
    if (received.bytes.size() >= session.wanted) {
      // Taken in part, the increment is still there: the owner waits for
      // its deletion.
      if (reply->bytes_after > 0) {
        xcb_delete_property(session.connection, session.window, session.atoms.property);
        xcb_flush(session.connection);
      }
      return received;
    }
  }
}

// Lets the owner finish an INCR transfer without fetching the rest: each
// increment is deleted unread, until the empty one or the deadline. Owners
// such as xclip serve one transfer at a time, and one left in the middle
// would answer no later paste.
void discard_increments(const Session& session) {
  while (await_increment(session)) {
    const auto cookie = xcb_get_property(session.connection, 1, session.window,
                                         session.atoms.property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
    const Owned<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(session.connection, cookie, nullptr));
    // The empty increment, deleted by that request, ends the transfer.
    if (!reply || reply->bytes_after == 0) return;
    xcb_delete_property(session.connection, session.window, session.atoms.property);
    xcb_flush(session.connection);
  }
}

// Asks the owner for the selection as `target` and receives its answer;
// nothing when the owner did not answer in time or the read was cancelled.
std::optional<Received> request(const Session& session, xcb_atom_t target, std::uint32_t time) {
  xcb_convert_selection(session.connection, session.window, session.atoms.clipboard, target,
                        session.atoms.property, time);
  xcb_flush(session.connection);
  for (;;) {
    Owned<xcb_generic_event_t> event =
        next_event(session.connection, session.deadline, session.cancel_fd);
    if (!event) return std::nullopt;
    if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) continue;
    const auto& notify = *reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
    if (notify.requestor != session.window || notify.selection != session.atoms.clipboard) {
      continue;
    }
    if (notify.property == XCB_NONE) return Received{};
    Owned<xcb_get_property_reply_t> reply = take_property(session, 0);
    if (!reply) return std::nullopt;
    // Deleting the INCR property (taken whole: it holds only a size) starts
    // the transfer.
    if (reply->type == session.atoms.incr) return receive_increments(session);
    Received received{true, reply->type, {}, false};
    append_value(*reply, received.bytes);
    return received;
  }
}

// The received bytes as UTF-8 text within the bound; nothing for a type
// that is not text we read (COMPOUND_TEXT, say).
std::optional<std::string> text_of(const Received& received, const Atoms& atoms,
                                   std::size_t max_bytes) {
  if (received.type == atoms.utf8_string) {
    return std::string(utf8_prefix(received.bytes, max_bytes));
  }
  if (received.type == XCB_ATOM_STRING) {
    return std::string(utf8_prefix(latin1_to_utf8(received.bytes), max_bytes));
  }
  return std::nullopt;
}

}  // namespace

void read_x11_clipboard(const ClipboardRead& read,
                        const std::function<void(std::string)>& deliver) {
  const Clock::time_point deadline = Clock::now() + read.limit;
  int screen_number = 0;
  // xcb_connect returns a connection in an error state rather than null;
  // it is disconnected all the same.
  Connection connection(xcb_connect(read.display.c_str(), &screen_number));
  if (xcb_connection_has_error(connection.get())) return deliver({});
  const std::optional<Atoms> atoms = intern_atoms(connection.get());
  const xcb_window_t root = root_of(connection.get(), screen_number);
  if (!atoms || root == XCB_NONE) return deliver({});
  const Requestor window(connection.get(), root);
  // One byte past the bound tells whether the bound splits a character.
  const Session session{connection.get(),   *atoms,   window.id(),
                        read.max_bytes + 1, deadline, read.cancel_fd};

  for (const xcb_atom_t target : {atoms->utf8_string, xcb_atom_t{XCB_ATOM_STRING}}) {
    const std::optional<Received> received = request(session, target, read.time);
    if (!received) return deliver({});
    if (!received->answered) continue;
    std::optional<std::string> text = text_of(*received, *atoms, read.max_bytes);
    if (!text && !received->transfer_open) continue;
    deliver(text ? std::move(*text) : std::string());
    if (received->transfer_open) discard_increments(session);
    return;
  }
  deliver({});
}

}  // namespace bq
