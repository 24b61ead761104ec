/*
 * Turns one request from the page into a Decision, touching no file, window or program itself.
 * Control enters at decide_service, which checks the shape of `message` and passes `cmd` to the
 * handler of its module. The handlers first refuse operations that are off or unknown, then read
 * their fields through small typed readers that throw BadRequest, which decide_service turns into
 * a rejection. Quick answers become a script to evaluate; file work, link opening and the save
 * dialog become tasks that carry `reply` along, so that the answer can be matched to its request
 * later.
 */
#include "bridge/services.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "bridge/link_opening.hpp"
#include "common/json_text.hpp"

namespace bq {
namespace {

using Json = nlohmann::ordered_json;

// A rejection for a request whose fields are not what the operation needs.
struct BadRequest {
  // Only the detail, such as "missing `path`"; decide_service puts the module and operation in
  // front of it.
  std::string error;
};

std::string not_enabled(std::string_view module, std::string_view operation) {
  return std::string(module) + "." + std::string(operation) + " is not enabled";
}

// Reads the optional string field; throws BadRequest for another type.
std::optional<std::string> optional_string(const Json& message, const char* key) {
  // An explicit null counts as absent, so a page may send null for a field it leaves out. An empty
  // string is a present value.
  auto it = message.find(key);
  if (it == message.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw BadRequest{std::string("`") + key + "` must be a string"};
  return it->get<std::string>();
}

std::string required_string(const Json& message, const char* key) {
  std::optional<std::string> value = optional_string(message, key);
  if (!value) throw BadRequest{std::string("missing `") + key + "`"};
  return *value;
}

// Missing and null both mean false; 0, 1 and "true" are refused rather than converted.
bool optional_bool(const Json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || it->is_null()) return false;
  if (!it->is_boolean()) throw BadRequest{std::string("`") + key + "` must be a boolean"};
  return it->get<bool>();
}

std::vector<std::uint8_t> byte_values(const Json& message, const char* key) {
  auto it = message.find(key);
  const std::string complaint = std::string("`") + key + "` must be an array of byte values";
  if (it == message.end() || !it->is_array()) throw BadRequest{complaint};
  std::vector<std::uint8_t> bytes;
  bytes.reserve(it->size());
  for (const Json& value : *it) {
    // Negative numbers and fractions are not stored as unsigned, so -1 and 1.0 fail the first test
    // and 256 the second. The range has to be checked before the cast below, which would turn 256
    // into 0.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 255)
      throw BadRequest{complaint};
    bytes.push_back(static_cast<std::uint8_t>(value.get<std::uint64_t>()));
  }
  return bytes;
}

// A string handed to the desktop's C interfaces, which would end it at the
// first NUL byte.
std::optional<std::string> optional_c_string(const Json& message, const char* key) {
  std::optional<std::string> value = optional_string(message, key);
  // A JSON string can hold NUL through an escape, and a C interface would silently use only the
  // part before it.
  if (value && value->find('\0') != std::string::npos) {
    throw BadRequest{std::string("`") + key + "` must not contain NUL characters"};
  }
  return value;
}

std::vector<FileFilter> file_filters(const Json& message) {
  auto it = message.find("filters");
  if (it == message.end() || it->is_null()) return {};
  // One complaint serves every fault of shape; a missing or null `filters` is no fault and gives
  // an empty list.
  const BadRequest complaint{"`filters` must be an array of { name, extensions } objects"};
  if (!it->is_array()) throw complaint;
  std::vector<FileFilter> filters;
  for (const Json& filter : *it) {
    if (!filter.is_object()) throw complaint;
    std::optional<std::string> name = optional_c_string(filter, "name");
    if (!name) throw BadRequest{"missing `name`"};
    FileFilter parsed{std::move(*name), {}};
    auto extensions = filter.find("extensions");
    if (extensions == filter.end() || !extensions->is_array()) throw complaint;
    for (const Json& extension : *extensions) {
      // The type test must come first: get_ref on another type throws the JSON library's own
      // exception, which decide_service does not catch as a BadRequest.
      if (!extension.is_string() ||
          extension.get_ref<const std::string&>().find('\0') != std::string::npos) {
        throw complaint;
      }
      parsed.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(parsed));
  }
  return filters;
}

bool valid_event_name(std::string_view name) {
  // The test for emptiness is needed because all_of is true for an empty range. The ranges are
  // spelled out so that the locale has no say: "file:saved/1" passes, "a b" and "a.b" do not.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

Decision shell_request(std::string_view operation, const Json& message, ReplyIds reply,
                       const BridgeSettings& settings) {
  if (operation != "open") {
    return EvaluateScript{reject_script(reply, not_enabled("Shell", operation))};
  }
  std::string url = required_string(message, "path");
  std::vector<Opener> openers = desktop_openers();
  // Without `with` the whole default list goes into the task; with it, the list shrinks to the one
  // opener of that name, and an unknown name is rejected rather than replaced by the defaults.
  if (std::optional<std::string> with = optional_string(message, "with")) {
    std::optional<Opener> named = find_desktop_opener(*with);
    if (!named) return EvaluateScript{reject_script(reply, "opener " + *with + " is not allowed")};
    openers = {*named};
  }
  // This has to stay ahead of the task below: a refused link never reaches the background, and
  // `url` is moved from there.
  if (!link_allowed(url, settings.link_pattern)) {
    return EvaluateScript{reject_script(reply, "link target not allowed: " + url)};
  }
  return RunInBackground{{OpenLinkTask{std::move(url), std::move(openers)}, reply}};
}

Decision dialog_request(std::string_view operation, const Json& message, ReplyIds reply,
                        const BridgeSettings& settings) {
  // A dialog that is switched off gets the same answer as an unknown operation, before any field
  // is read.
  if (operation != "save" || !settings.save_dialog) {
    return EvaluateScript{reject_script(reply, not_enabled("Dialog", operation))};
  }
  // Braced initialisers are evaluated from left to right, so with several bad fields the title is
  // reported first, then the default path, then the filters.
  return ShowSaveDialog{{optional_c_string(message, "title"),
                         optional_c_string(message, "defaultPath"), file_filters(message)},
                        reply};
}

Decision fs_request(std::string_view operation, const Json& message, ReplyIds reply,
                    const BridgeSettings& settings, const FileScope& scope) {
  const bool known = operation == "readFile" || operation == "readTextFile" ||
                     operation == "writeFile" || operation == "createDir";
  // Decided before `path` is read, so with file access off even a request without a path is
  // answered as not enabled.
  if (!known || !settings.file_access) {
    return EvaluateScript{reject_script(reply, not_enabled("Fs", operation))};
  }
  const std::filesystem::path path = required_string(message, "path");
  // The tasks below get the place the scope returned, not the path the page asked for; the
  // requested path appears only in the rejection.
  std::optional<std::filesystem::path> place = scope.place_of(path);
  if (!place) {
    return EvaluateScript{
        reject_script(reply, "path not allowed by the file scope: " + path.string())};
  }
  if (operation == "readFile" || operation == "readTextFile") {
    // Both reads share one task; the flag is true for readTextFile and false for readFile.
    return RunInBackground{{ReadFileTask{std::move(*place), operation == "readTextFile"}, reply}};
  }
  if (operation == "writeFile") {
    // Bad `contents` throw here, while the task is still being built, so nothing has been written
    // when the request is rejected.
    return RunInBackground{
        {WriteFileTask{std::move(*place), byte_values(message, "contents")}, reply}};
  }
  // Only createDir is left by now. An operation added to `known` without a branch of its own above
  // would end up here and create a directory.
  return RunInBackground{
      {CreateDirectoryTask{std::move(*place), optional_bool(message, "recursive")}, reply}};
}

Decision event_request(std::string_view operation, const Json& message, ReplyIds reply) {
  if (operation != "emit") {
    return EvaluateScript{reject_script(reply, not_enabled("Event", operation))};
  }
  std::string event = required_string(message, "event");
  if (!valid_event_name(event)) {
    throw BadRequest{"event names are made of letters, digits, '-', '/', ':' and '_'"};
  }
  auto payload = message.find("payload");
  // A missing payload is delivered as null. The event's script stands before the reply's, so
  // listeners are called before the request resolves.
  return EvaluateScript{event_script(event, payload == message.end() ? Json() : *payload) + "\n" +
                        resolve_script(reply, nullptr)};
}

Decision app_request(std::string_view operation, ReplyIds reply, const BridgeSettings& settings) {
  if (operation == "getAppName") return EvaluateScript{resolve_script(reply, settings.app_name)};
  if (operation == "getAppVersion") {
    return EvaluateScript{resolve_script(reply, settings.app_version)};
  }
  return EvaluateScript{reject_script(reply, not_enabled("App", operation))};
}

}  // namespace

Decision decide_service(std::string_view module, const Json& args, ReplyIds reply,
                        const BridgeSettings& settings, const FileScope& scope) {
  // find on a value that is not an object gives end(), so array or null `args` take the same
  // rejection as a missing `message`.
  auto message = args.find("message");
  if (message == args.end() || !message->is_object() || !message->contains("cmd") ||
      !message->at("cmd").is_string()) {
    return EvaluateScript{
        reject_script(reply, "invalid request for " + std::string(module) +
                                 ": `message` must be an object with a string `cmd`")};
  }
  const std::string operation = message->at("cmd").get<std::string>();
  try {
    if (module == "Shell") return shell_request(operation, *message, reply, settings);
    if (module == "Dialog") return dialog_request(operation, *message, reply, settings);
    if (module == "Fs") return fs_request(operation, *message, reply, settings, scope);
    if (module == "Event") return event_request(operation, *message, reply);
    if (module == "App") return app_request(operation, reply, settings);
  } catch (const BadRequest& bad) {
    // For example "invalid arguments for Fs.readFile: missing `path`".
    return EvaluateScript{reject_script(reply, "invalid arguments for " + std::string(module) +
                                                   "." + operation + ": " + bad.error)};
  }
  // Reached only when no module name matched, since each branch above returns.
  return EvaluateScript{reject_script(reply, not_enabled(module, operation))};
}

// The guard makes the script do nothing on a page that has not defined the handler. Invalid UTF-8
// in the name or payload is replaced, so it cannot stop the event.
std::string event_script(std::string_view event, const Json& payload) {
  return "if (window.__BQ_EVENT__) { window.__BQ_EVENT__(" + js_string_literal(event) + ", " +
         reply_literal(json_text_replacing_invalid_utf8(payload)) + "); }";
}

}  // namespace bq
