#pragma once

#include <string_view>

namespace bq {

// The session's locale variables as they are set; nullptr when unset.
struct LocaleEnvironment {
  const char* language;  // LANGUAGE
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
};

LocaleEnvironment locale_environment_now();

// The language the page opens in, chosen the way gettext chooses the
// catalogue of a program: the entries of LANGUAGE in order, unless the
// locale is C; then the locale itself, the first set of LC_ALL, LC_MESSAGES
// and LANG. The first that names one of the page's languages wins
// ("ca_ES.UTF-8@valencia" names "ca"); with none, Spanish.
std::string_view page_language(const LocaleEnvironment& environment);

}  // namespace bq
