#include "bridge/handle_message.hpp"

#include <string>

#include "assets/asset_server.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/message.hpp"
#include "bridge/origin.hpp"
#include "bridge/services.hpp"

namespace bq {
namespace {

// Compares without stopping at the first difference, so the time taken
// tells nothing about how much of a guessed key was right.
bool same_key(std::string_view received, std::string_view expected) {
  if (received.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < received.size(); ++i) {
    difference |= static_cast<unsigned char>(received[i] ^ expected[i]);
  }
  return difference == 0;
}

}  // namespace

Decision request_failed(std::optional<ReplyIds> reply, std::string_view reason) {
  const std::string text = "the request could not be carried out: " + std::string(reason);
  if (reply) return EvaluateScript{reject_script(*reply, text)};
  return DropMessage{"Bridge message dropped: " + text};
}

std::string plugin_name(std::string_view command) {
  std::string name;
  constexpr std::string_view kPrefix = "plugin:";
  for (std::size_t i = 0; i < command.size();) {
    if (command.substr(i).starts_with(kPrefix)) {
      i += kPrefix.size();
    } else {
      name.push_back(command[i++]);
    }
  }
  return name.substr(0, name.find('|'));
}

namespace {

Decision judge(std::string_view text, std::string_view window_url, const BridgeSettings& settings,
               const FileScope& scope, std::optional<ReplyIds>& answerable) {
  auto parsed = parse_message(text);
  if (auto* error = std::get_if<MessageParseError>(&parsed)) {
    // A call of our own bridge script (it has the key) is answered, so that
    // its promise settles; anything else only leaves a console line.
    auto address = reply_address(text);
    if (address && same_key(address->invoke_key, settings.invoke_key)) {
      return EvaluateScript{
          reject_script(address->reply, "the call could not be read: " + error->message)};
    }
    return EvaluateScript{json_error_script(*error)};
  }
  BridgeMessage& message = std::get<BridgeMessage>(parsed);

  if (!message.invoke_key) {
    return DropMessage{"Bridge message without the invoke key received; dropped"};
  }
  if (!same_key(*message.invoke_key, settings.invoke_key)) {
    return DropMessage{"Bridge message with a wrong invoke key received; dropped"};
  }

  answerable = message.reply;

  if (message.cmd == "__initialized") {
    auto url = message.args.find("url");
    if (url == message.args.end() || !url->is_string()) return DropMessage{};
    return PageLoaded{};
  }

  if (!is_internal_origin(window_url)) {
    return EvaluateScript{reject_script(message.reply, "window `" + settings.window_label +
                                                           "` may not use the bridge from " +
                                                           std::string(window_url) + ": only " +
                                                           std::string(kInternalOrigin) + " may")};
  }

  if (message.host_module) {
    return decide_service(*message.host_module, message.args, message.reply, settings, scope);
  }
  if (message.cmd.starts_with("plugin:")) {
    return EvaluateScript{
        reject_script(message.reply, "plugin " + plugin_name(message.cmd) + " not found")};
  }
  return dispatch_command(message.cmd, std::move(message.args), message.reply);
}

}  // namespace

Decision handle_message(std::string_view text, std::string_view window_url,
                        const BridgeSettings& settings, const FileScope& scope) {
  // Nothing the page sends may end the program: any failure becomes a
  // rejection of the call, or, before the key has been checked, a line.
  std::optional<ReplyIds> answerable;
  try {
    return judge(text, window_url, settings, scope, answerable);
  } catch (const std::exception& e) {
    return request_failed(answerable, e.what());
  } catch (...) {
    return request_failed(answerable, "unknown failure");
  }
}

}  // namespace bq
