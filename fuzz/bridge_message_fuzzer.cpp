// Feeds arbitrary bytes to the bridge's message handling as posted text:
// the parser, the key and origin checks, the routes and the reply scripts
// must neither crash nor misbehave under the sanitizers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/handle_message.hpp"
#include "bridge/json_text.hpp"
#include "bridge/message.hpp"
#include "bridge/reply.hpp"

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

const bq::FileScope& scope() {
  static const bq::FileScope scope = [] {
    bq::FileScope s;
    s.admit("/tmp");
    s.admit("/tmp/bq-fuzz-chosen.json");
    return s;
  }();
  return scope;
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
    check_reply_literal(bq::json_text(message->args));
  } else {
    const std::string script = bq::json_error_script(std::get<bq::MessageParseError>(parsed));
    check(script.starts_with("console.error(\"JSON error: ") && script.ends_with("\")"));
  }

  for (std::string_view window_url : {"app://localhost/index.html", "https://evil.example/"}) {
    bq::Decision decision = bq::handle_message(text, window_url, settings(), scope());
    if (auto* submit = std::get_if<bq::RunSubmitForm>(&decision)) {
      check(window_url.starts_with("app:"));
      check_reply_literal(bq::json_text(submit->data));
    }
  }
  return 0;
}
