/*
 * Builds the text of a curl command from parts, each quoted for a POSIX shell. shell_word quotes
 * the URL only when needed, while headers and body always stand in single quotes after passing
 * through escape_single_quotes.
 */
#include "report/curl_preview.hpp"

namespace bq {
namespace {

bool is_shell_inert(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '%':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '=':
    case '@':
    case '_':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string escape_single_quotes(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\'') {
      // Ends the quoted string, adds an escaped quote outside it and opens a new string, so it's
      // becomes it'\''s.
      escaped += "'\\''";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string shell_word(std::string_view text) {
  // Empty text counts as not bare and comes out as '', because without quotes the argument would
  // vanish.
  bool bare = !text.empty();
  for (char c : text) bare = bare && is_shell_inert(c);
  if (bare) return std::string(text);
  return "'" + escape_single_quotes(text) + "'";
}

std::string curl_preview(std::string_view url, const std::vector<std::string>& headers,
                         std::string_view body) {
  const std::string indent(14, ' ');
  std::string preview = "curl -X POST " + shell_word(url) + " \\\n" + indent +
                        "-H 'Content-Type: application/json' \\\n";
  for (const auto& header : headers) {
    preview += indent + "-H '" + escape_single_quotes(header) + "' \\\n";
  }
  return preview + indent + "-d '" + escape_single_quotes(body) + "'\n";
}

}  // namespace bq
