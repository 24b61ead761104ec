#pragma once

#include <string>
#include <string_view>

namespace bq {

// Protocol text (header names, charset labels, URL schemes and hosts, proxy
// lists, HTML tags) is ASCII; these helpers map only A-Z and a-z and leave
// every other byte alone, whatever the process's locale (GTK sets the
// user's), unlike std::tolower.

std::string ascii_lower(std::string_view text);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Without leading and trailing spaces, tabs, line feeds and carriage returns.
std::string_view trim_ascii_whitespace(std::string_view text);

}  // namespace bq
