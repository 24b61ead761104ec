#include "app/page_language.hpp"

#include <cstdlib>

#include "app/page_languages.hpp"

namespace bq {
namespace {

bool is_set(const char* value) { return value != nullptr && *value != '\0'; }

// The page's language a locale name (language[_territory][.codeset][@modifier])
// or a LANGUAGE entry names; empty when it names none of them.
std::string_view named_language(std::string_view name) {
  const std::string_view language = name.substr(0, name.find_first_of("_.@"));
  for (std::string_view candidate : kPageLanguages) {
    if (candidate == language) return candidate;
  }
  return {};
}

// gettext leaves a program untranslated in the C locale, and so ignores
// LANGUAGE there; C.UTF-8 is the C locale with another codeset.
bool is_c_locale(std::string_view locale) {
  return locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

}  // namespace

LocaleEnvironment locale_environment_now() {
  return {
      .language = std::getenv("LANGUAGE"),
      .lc_all = std::getenv("LC_ALL"),
      .lc_messages = std::getenv("LC_MESSAGES"),
      .lang = std::getenv("LANG"),
  };
}

std::string_view page_language(const LocaleEnvironment& environment) {
  std::string_view locale = "C";
  for (const char* value : {environment.lc_all, environment.lc_messages, environment.lang}) {
    if (is_set(value)) {
      locale = value;
      break;
    }
  }
  if (!is_c_locale(locale) && is_set(environment.language)) {
    std::string_view entries = environment.language;
    while (!entries.empty()) {
      const auto colon = entries.find(':');
      const std::string_view found = named_language(entries.substr(0, colon));
      if (!found.empty()) return found;
      entries = colon == std::string_view::npos ? std::string_view{} : entries.substr(colon + 1);
    }
  }
  const std::string_view found = named_language(locale);
  return found.empty() ? kPageLanguages.front() : found;
}

}  // namespace bq
