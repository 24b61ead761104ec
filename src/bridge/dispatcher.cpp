/*
 * Looks a command up by its exact name and checks its required arguments in order, reporting the
 * first one that is absent. The work is built only once all of them are found.
 */
#include "bridge/dispatcher.hpp"

#include <string>

#include "app/commands.hpp"

namespace bq {
namespace {

std::string missing_argument(std::string_view command, std::string_view argument) {
  const std::string cmd(command), arg(argument);
  return "invalid args `" + arg + "` for command `" + cmd + "`: command " + cmd +
         " missing required key " + arg;
}

}  // namespace

Decision dispatch_command(std::string_view command, nlohmann::ordered_json args, ReplyIds reply) {
  for (const Command& known : kCommands) {
    if (known.name != command) continue;
    for (std::string_view argument : known.required) {
      // Only the key's presence counts: an argument given as null passes.
      if (!args.contains(argument)) {
        return EvaluateScript{reject_script(reply, missing_argument(command, argument))};
      }
    }
    return RunCommand{known.work(std::move(args))};
  }
  return EvaluateScript{reject_script(reply, "command " + std::string(command) + " not found")};
}

}  // namespace bq
