#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bq {

// The dry-run preview: the lines (each ending in a line feed) of a curl
// command that would make the same request: "curl -X POST <url>", then
// "-H 'Content-Type: application/json'", then "-H '<header>'" for each of
// `headers` ("Name: value"), then "-d '<body>'"; all but the last end in a
// backslash, all but the first are indented by fourteen spaces.
// It is safe to paste into a POSIX shell: a single quote inside the body
// becomes '\'' and the URL is single-quoted when it holds any character the
// shell would interpret (a plain http://host:3001/v1/report stays bare).
std::string curl_preview(std::string_view url, const std::vector<std::string>& headers,
                         std::string_view body);

// `text` as one shell word: bare when it holds only characters no POSIX
// shell interprets, else in single quotes with '\'' for each single quote.
std::string shell_word(std::string_view text);

// `text` with each single quote written as '\'' for use inside '...'.
std::string escape_single_quotes(std::string_view text);

}  // namespace bq
