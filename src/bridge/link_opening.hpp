#pragma once

#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace bq {

// Longer link targets are refused before the pattern is tried: the standard
// library's matcher recurses once per character.
inline constexpr std::size_t kMaxLinkLength = 4096;

// True when the text holds a control character: C0 (a NUL byte included),
// DEL, or C1 in UTF-8.
bool has_control_character(std::string_view text);

// True when the target may be handed to an opener: not longer than
// kMaxLinkLength, free of control characters (an opener would get only the
// part before a NUL byte, and a line break could start a new argument in
// some of them), and matching the link-opening pattern.
bool link_allowed(std::string_view url, const std::regex& pattern);

// A desktop opener: a program found on the search path, arguments that go
// before the URL.
struct Opener {
  std::string program;
  std::vector<std::string> leading_args;
};

// xdg-open, gio open, gnome-open, kde-open, wslview: the order they are tried in.
const std::vector<Opener>& desktop_openers();

// The opener whose program has this name (a caller may name one instead of
// the default order); nothing for any other program.
std::optional<Opener> find_desktop_opener(std::string_view program);

struct OpenOutcome {
  bool opened;
  // The program that opened the URL, or a summary of every failed try.
  std::string detail;
};

// Tries the openers in order, each as program + leading args + URL, without
// a shell, with standard input and both outputs on /dev/null, until one
// starts and exits with status 0. `search_path` is a PATH-style list of
// directories. Blocks until the last tried opener has ended; meant for a
// worker thread.
OpenOutcome run_openers(std::string_view url, const std::vector<Opener>& openers,
                        std::string_view search_path);

// PATH, or the C library's default list when it is not set.
std::string program_search_path();

}  // namespace bq
