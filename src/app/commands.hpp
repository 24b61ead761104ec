#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <variant>

namespace bq {

// The application's own commands, which the page calls by name through the
// bridge: the one table of them. The bridge checks a call against its row
// and hands the row's work to the program, which carries it out natively
// (main.cpp visits every kind of work). A new command is its work's type,
// its place in CommandWork and its row here, and its arm in main.cpp.

// The report command; ends the process.
struct SubmitForm {
  nlohmann::ordered_json data;
};

using CommandWork = std::variant<SubmitForm>;

struct Command {
  std::string_view name;
  // The argument check: the keys a call must carry. A call without one is
  // rejected before any work is made.
  std::span<const std::string_view> required;
  // Makes the work from the call's arguments, which hold every required key.
  CommandWork (*work)(nlohmann::ordered_json args);
};

inline constexpr std::string_view kSubmitFormArguments[] = {"data"};

inline constexpr Command kCommands[] = {
    {"submit_form", kSubmitFormArguments,
     [](nlohmann::ordered_json args) -> CommandWork {
       return SubmitForm{std::move(args["data"])};
     }},
};

}  // namespace bq
