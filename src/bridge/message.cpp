/*
 * Reads posted text in two independent ways. parse_message builds the whole value under limits,
 * then sorts its members into fields and args, stopping at the first one with a wrong type.
 * reply_address streams through the same text and keeps three top-level members, so a message
 * refused for its size, depth or types can still be answered, provided the text is complete JSON.
 */
#include "bridge/message.hpp"

#include <functional>
#include <vector>

#include "common/json_text.hpp"

namespace bq {
namespace {

using Json = nlohmann::ordered_json;

// Refuses, while parsing, what would make later steps costly: deep nesting
// (copying or writing a value recurses once per level) and huge objects
// (each key is looked up among the object's earlier keys).
class ParseLimits {
 public:
  // Thrown because returning false from the callback would merely drop the current value and let
  // parsing go on. It is no Json::exception, so parse_message needs a second catch for it.
  struct Exceeded {
    std::string message;
  };

  bool operator()(int depth, Json::parse_event_t event, Json&) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        // The outermost container arrives with depth 0, so 512 nested levels pass and the 513th
        // throws.
        if (static_cast<std::size_t>(depth) >= kMaxMessageDepth) {
          throw Exceeded{"nesting deeper than " + std::to_string(kMaxMessageDepth) + " levels"};
        }
        // Arrays get an entry too, although they have no keys, so that each end event removes the
        // entry of its own container.
        keys_.push_back(0);
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!keys_.empty()) keys_.pop_back();
        break;
      case Json::parse_event_t::key:
        // Repeated names count again: the limit is on keys written, and the 10001st throws.
        if (!keys_.empty() && ++keys_.back() > kMaxObjectKeys) {
          throw Exceeded{"object with more than " + std::to_string(kMaxObjectKeys) + " keys"};
        }
        break;
      case Json::parse_event_t::value:
        break;
    }
    return true;
  }

 private:
  std::vector<std::size_t> keys_;  // keys seen so far in each open container
};

// "[json.exception.parse_error.101] parse error at ..." without the library's tag.
std::string without_exception_tag(std::string_view what) {
  if (what.starts_with('[')) {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// The parser stores 5 as unsigned and -1 as a signed integer, so the two get different words. A
// callback of -1 is reported as "invalid type for `callback`: number, expected an unsigned
// integer".
const char* type_word(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::number_unsigned:
      return "unsigned integer";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

std::string invalid_type(std::string_view key, const Json& value, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`: " + type_word(value) + ", expected " +
         std::string(expected);
}

// Reads the top-level members that address a reply, skipping everything
// else as it streams past (the parser keeps no tree and does not recurse).
class AddressReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return other(); }
  bool boolean(bool) { return other(); }
  bool number_integer(number_integer_t) { return other(); }
  bool number_unsigned(number_unsigned_t value) {
    // Depth 1 is directly inside the outermost container. Equal names further down, such as an
    // "error" within an argument, must not be taken for the reply id.
    if (depth_ == 1 && key_ == "callback") {
      callback_ = value;
      return true;
    }
    if (depth_ == 1 && key_ == "error") {
      error_ = value;
      return true;
    }
    return other();
  }
  // An integer too large for 64 bits also arrives here, as a float, and so clears the id it was
  // meant for.
  bool number_float(number_float_t, const string_t&) { return other(); }
  bool string(string_t& value) {
    if (depth_ == 1 && key_ == "__HOST_INVOKE_KEY__") {
      // The parser allows its string to be moved from, which spares a copy.
      invoke_key_ = std::move(value);
      return true;
    }
    return other();
  }
  bool binary(binary_t&) { return other(); }
  bool start_object(std::size_t) {
    // The container is itself the value of the current member, so a wrong type for an address
    // member. This has to run before depth_ rises, or the depth test in other() would miss it.
    other();
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) { return start_object(0); }
  bool end_array() { return end_object(); }
  bool key(string_t& name) {
    // Names further down are ignored, so key_ still belongs to the top-level member when a nested
    // value ends.
    if (depth_ == 1) key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  std::optional<ReplyAddress> address() const {
    // The invoke key is required here, whereas parse_message accepts a message without one.
    if (!callback_ || !error_ || !invoke_key_) return std::nullopt;
    return ReplyAddress{{*callback_, *error_}, *invoke_key_};
  }

 private:
  // A member of another type than its role needs counts as not there.
  bool other() {
    // Clearing makes the last of several equal keys count: {"callback":1,"callback":"x"} ends with
    // no callback.
    if (depth_ == 1) {
      if (key_ == "callback") callback_.reset();
      if (key_ == "error") error_.reset();
      if (key_ == "__HOST_INVOKE_KEY__") invoke_key_.reset();
    }
    return true;
  }

  std::size_t depth_ = 0;
  std::string key_;
  std::optional<std::uint64_t> callback_, error_;
  std::optional<std::string> invoke_key_;
};

}  // namespace

std::optional<ReplyAddress> reply_address(std::string_view text) {
  AddressReader reader;
  // Text that breaks off or has trailing characters yields nothing, even if the three members were
  // read before that point.
  if (!Json::sax_parse(text, &reader)) return std::nullopt;
  return reader.address();
}

std::variant<BridgeMessage, MessageParseError> parse_message(std::string_view text) {
  Json root;
  try {
    // The library takes its callback by value; std::ref keeps the key counts in this one object.
    ParseLimits limits;
    root = Json::parse(text, std::ref(limits));
  } catch (const Json::exception& e) {
    return MessageParseError{without_exception_tag(e.what())};
  } catch (const ParseLimits::Exceeded& e) {
    return MessageParseError{e.message};
  }
  if (!root.is_object()) return MessageParseError{invalid_type("message", root, "an object")};

  BridgeMessage message;
  bool has_cmd = false, has_callback = false, has_error = false;
  // The parser has already merged repeated keys, so the type checks see just the last value of a
  // name.
  for (auto& [key, value] : root.items()) {
    if (key == "cmd") {
      if (!value.is_string()) return MessageParseError{invalid_type(key, value, "a string")};
      message.cmd = value.get<std::string>();
      has_cmd = true;
    } else if (key == "callback" || key == "error") {
      // This refuses -1 and 1.0 as well as strings.
      if (!value.is_number_unsigned()) {
        return MessageParseError{invalid_type(key, value, "an unsigned integer")};
      }
      (key == "callback" ? message.reply.callback : message.reply.error) =
          value.get<std::uint64_t>();
      (key == "callback" ? has_callback : has_error) = true;
    } else if (key == "__hostModule" || key == "__HOST_INVOKE_KEY__") {
      if (value.is_null()) continue;
      if (!value.is_string()) return MessageParseError{invalid_type(key, value, "a string")};
      (key == "__hostModule" ? message.host_module : message.invoke_key) = value.get<std::string>();
    } else {
      // Moving is fine because root is local and not read again. The lookup in args scans the
      // earlier keys, a cost bounded by kMaxObjectKeys.
      message.args[key] = std::move(value);
    }
  }
  // Missing fields are noticed after the loop, so {"callback":"x"} is reported for its type, not
  // for the absent cmd.
  if (!has_cmd) return MessageParseError{"missing field `cmd`"};
  if (!has_callback) return MessageParseError{"missing field `callback`"};
  if (!has_error) return MessageParseError{"missing field `error`"};
  return message;
}

std::string json_error_script(const MessageParseError& error) {
  return "console.error(" + js_string_literal("JSON error: " + error.message) + ")";
}

}  // namespace bq
