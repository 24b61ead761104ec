#include "bridge/dispatcher.hpp"

#include <string>

namespace bq {
namespace {

std::string missing_argument(std::string_view command, std::string_view argument) {
  const std::string cmd(command), arg(argument);
  return "invalid args `" + arg + "` for command `" + cmd + "`: command " + cmd +
         " missing required key " + arg;
}

}  // namespace

Decision dispatch_command(std::string_view command, nlohmann::ordered_json args, ReplyIds reply) {
  if (command == "submit_form") {
    auto data = args.find("data");
    if (data == args.end()) {
      return EvaluateScript{reject_script(reply, missing_argument(command, "data"))};
    }
    return RunSubmitForm{std::move(*data)};
  }
  return EvaluateScript{reject_script(reply, "command " + std::string(command) + " not found")};
}

}  // namespace bq
