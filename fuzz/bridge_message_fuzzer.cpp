// Feeds arbitrary bytes to the bridge's message handling, twice: as posted
// text (the parser, the key and origin checks, the routes and the reply
// scripts), and as the fields of a facility request (link opening, the save
// dialog, file access, events). Neither may crash or misbehave under the
// sanitizers; file operations run for real, inside a scope that holds only
// a temporary directory of the fuzzer's own.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/background_task.hpp"
#include "bridge/handle_message.hpp"
#include "bridge/link_opening.hpp"
#include "bridge/message.hpp"
#include "bridge/reply.hpp"
#include "bridge/services.hpp"
#include "common/json_text.hpp"

namespace {

// Stops the run with a crash report: an invariant did not hold.
void check(bool condition) {
  if (!condition) std::abort();
}

const bq::BridgeSettings& settings() {
  // A short key, in the dictionary, so that inputs get past the key check.
  static const bq::BridgeSettings settings{
      .invoke_key = "k",
      .window_label = "main",
      .app_name = "bq-wuq-pc-check-form",
      .app_version = "1.0.24",
      .link_pattern = std::regex(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)"),
      .save_dialog = true,
      .file_access = true,
  };
  return settings;
}

// The fuzzer's own directory in /tmp, removed when the run ends.
const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::string pattern = "/tmp/bq-fuzz-XXXXXX";
    check(mkdtemp(pattern.data()) != nullptr);
    return std::filesystem::path(pattern);
  }();
  static const bool cleaned_at_exit = std::atexit([] {
                                        std::error_code ignored;
                                        std::filesystem::remove_all(scratch(), ignored);
                                      }) == 0;
  (void)cleaned_at_exit;
  return dir;
}

const bq::FileScope& scope() {
  static const bq::FileScope scope = [] {
    bq::FileScope s;
    s.admit(scratch());
    s.admit(scratch() / "chosen.json");
    s.admit(scratch() / "d");
    return s;
  }();
  return scope;
}

bool inside_scratch(const std::filesystem::path& path) {
  const std::string dir = scratch().string();
  return path.string() == dir || path.string().starts_with(dir + "/");
}

bool is_reply(const std::string& script) { return script.starts_with("if (window[\"_"); }

// Carries out what the bridge decided, as far as it is safe to here: file
// tasks run (only inside the scratch directory), links are checked but not
// opened, dialogs are checked but not shown.
void carry_out(const bq::Decision& decision) {
  if (const auto* background = std::get_if<bq::RunInBackground>(&decision)) {
    if (const auto* open = std::get_if<bq::OpenLinkTask>(&background->task.work)) {
      check(bq::link_allowed(open->url, settings().link_pattern));
      check(!bq::has_control_character(open->url));
      return;
    }
    std::visit(
        [](const auto& work) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(work)>, bq::OpenLinkTask>) {
            check(inside_scratch(work.path));
          }
        },
        background->task.work);
    check(is_reply(bq::run_background_task(background->task, "")));
  } else if (const auto* dialog = std::get_if<bq::ShowSaveDialog>(&decision)) {
    for (const auto& text : {dialog->request.title, dialog->request.default_path}) {
      check(!text || text->find('\0') == std::string::npos);
    }
  } else if (const auto* script = std::get_if<bq::EvaluateScript>(&decision)) {
    check(!script->script.empty());
  }
}

// The fields of one facility request from the input: the first byte picks
// the operation, the rest is cut at 0xFF bytes into field values. A value
// that starts with 0xFE stands for a path in the scratch directory.
using Json = nlohmann::ordered_json;

struct Operation {
  const char* module;
  const char* cmd;
  std::vector<const char*> fields;
};

const std::vector<Operation>& operations() {
  static const std::vector<Operation> all = {
      {"Shell", "open", {"path", "with"}},
      {"Dialog", "save", {"title", "defaultPath", "filters"}},
      {"Fs", "readFile", {"path"}},
      {"Fs", "readTextFile", {"path"}},
      {"Fs", "writeFile", {"path", "contents"}},
      {"Fs", "createDir", {"path", "recursive"}},
      {"Event", "emit", {"event", "payload"}},
      {"App", "getAppName", {}},
  };
  return all;
}

Json field_value(std::string_view name, std::string_view raw) {
  if (raw.starts_with('\xFE')) {
    raw.remove_prefix(1);
    return (scratch() / std::string(raw)).string();
  }
  // Some bytes stand for values of other types than a string.
  if (raw == "\xFD") return nullptr;
  if (raw == "\xFC") return true;
  if (raw.starts_with('\xFB')) return static_cast<std::uint64_t>(raw.size()) << 40;
  if (name == "filters") {
    return Json::array({{{"name", std::string(raw)}, {"extensions", {std::string(raw)}}}});
  }
  if (name == "contents") {
    Json bytes = Json::array();
    for (unsigned char c : raw) bytes.push_back(c);
    return bytes;
  }
  return std::string(raw);
}

void fuzz_facility_request(std::string_view input) {
  if (input.empty()) return;
  const Operation& operation =
      operations()[static_cast<unsigned char>(input[0]) % operations().size()];
  input.remove_prefix(1);
  Json message = {{"cmd", operation.cmd}};
  for (const char* name : operation.fields) {
    if (input.empty()) break;
    const auto cut = input.find('\xFF');
    message[name] = field_value(name, input.substr(0, cut));
    input.remove_prefix(cut == std::string_view::npos ? input.size() : cut + 1);
  }
  const Json args = {{"message", message}};
  carry_out(bq::decide_service(operation.module, args, {1, 2}, settings(), scope()));
}

// JSON.parse('...') holds the text with \ and ' escaped; undo that and the
// value's JSON text must come back.
void check_reply_literal(const std::string& json) {
  const std::string literal = bq::reply_literal(json);
  if (!literal.starts_with("JSON.parse('")) {
    check(literal == json);
    return;
  }
  check(literal.ends_with("')"));
  std::string unescaped;
  for (std::size_t i = 12; i + 2 < literal.size(); ++i) {
    char c = literal[i];
    if (c == '\\') {
      ++i;
      c = literal[i];
      check(c == '\\' || c == '\'');
    } else {
      check(c != '\'');
    }
    unescaped.push_back(c);
  }
  check(unescaped == json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = bq::parse_message(text);
  if (auto* message = std::get_if<bq::BridgeMessage>(&parsed)) {
    check(message->args.is_object());
    for (const char* control :
         {"cmd", "callback", "error", "__hostModule", "__HOST_INVOKE_KEY__"}) {
      check(!message->args.contains(control));
    }
    check_reply_literal(bq::json_text_replacing_invalid_utf8(message->args));
  } else {
    const std::string script = bq::json_error_script(std::get<bq::MessageParseError>(parsed));
    check(script.starts_with("console.error(\"JSON error: ") && script.ends_with("\")"));
  }

  for (std::string_view window_url : {"app://localhost/index.html", "https://evil.example/"}) {
    bq::Decision decision = bq::handle_message(text, window_url, settings(), scope());
    if (auto* command = std::get_if<bq::RunCommand>(&decision)) {
      const auto* submit = std::get_if<bq::SubmitForm>(&command->work);
      check(submit != nullptr);
      check(window_url.starts_with("app:"));
      check_reply_literal(bq::json_text_replacing_invalid_utf8(submit->data));
      // The report command counts on the value's having a JSON text without
      // any repair: parsed text holds only valid UTF-8.
      check(bq::to_compact_json(submit->data).has_value());
    } else {
      carry_out(decision);
    }
  }

  fuzz_facility_request(text);
  return 0;
}
