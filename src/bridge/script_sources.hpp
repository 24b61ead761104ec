#pragma once

#include <string_view>

// The texts of src/bridge/js, embedded when the program is built.
namespace bq::script_sources {

extern const std::string_view relay;
extern const std::string_view post_channel;
extern const std::string_view post_function;
extern const std::string_view bridge;

}  // namespace bq::script_sources
