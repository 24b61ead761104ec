/*
 * Holds scripts back in order until release() hands them over; from then on submit() returns each
 * script straight to its caller.
 */
#include "bridge/held_scripts.hpp"

#include <utility>

namespace bq {

std::optional<std::string> HeldScripts::submit(std::string script) {
  if (committed_) return script;
  held_.push_back(std::move(script));
  return std::nullopt;
}

std::vector<std::string> HeldScripts::release() {
  committed_ = true;
  return std::exchange(held_, {});
}

}  // namespace bq
