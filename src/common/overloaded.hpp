#pragma once

namespace bq {

// One callable made of several lambdas, for std::visit. With one lambda per
// alternative and no generic one, a variant that gains an alternative no
// lambda takes fails to compile where it is visited.
template <class... Arms>
struct Overloaded : Arms... {
  using Arms::operator()...;
};
template <class... Arms>
Overloaded(Arms...) -> Overloaded<Arms...>;

}  // namespace bq
