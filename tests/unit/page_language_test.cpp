#include "app/page_language.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct Case {
  bq::LocaleEnvironment environment;  // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
  std::string_view language;
};

// The session's variables, as a desktop or a login sets them, and the page's
// language they choose.
const Case kCases[] = {
    {{nullptr, nullptr, nullptr, nullptr}, "es"},
    {{nullptr, nullptr, nullptr, "es_ES.UTF-8"}, "es"},
    {{nullptr, nullptr, nullptr, "ca_ES.UTF-8@valencia"}, "ca"},
    {{nullptr, nullptr, nullptr, "ca_ES.UTF-8"}, "ca"},
    {{nullptr, nullptr, nullptr, "eu_ES"}, "eu"},
    {{nullptr, nullptr, nullptr, "gl_ES"}, "gl"},
    {{nullptr, nullptr, nullptr, "en_GB"}, "en"},
    {{nullptr, nullptr, nullptr, "en_US.UTF-8"}, "en"},
    {{nullptr, nullptr, nullptr, "eu"}, "eu"},
    // Languages the page does not speak, and names that only look alike.
    {{nullptr, nullptr, nullptr, "fr_FR.UTF-8"}, "es"},
    {{nullptr, nullptr, nullptr, "pt_BR"}, "es"},
    {{nullptr, nullptr, nullptr, "cat_ES"}, "es"},
    {{nullptr, nullptr, nullptr, "CA_ES"}, "es"},
    {{nullptr, nullptr, nullptr, "C.UTF-8"}, "es"},
    // LC_ALL, then LC_MESSAGES, then LANG: the first set is the locale, and
    // an empty one counts as unset.
    {{nullptr, "gl_ES.UTF-8", "eu_ES.UTF-8", "ca_ES.UTF-8"}, "gl"},
    {{nullptr, nullptr, "eu_ES.UTF-8", "ca_ES.UTF-8"}, "eu"},
    {{nullptr, "", "", "ca_ES.UTF-8"}, "ca"},
    {{nullptr, "fr_FR.UTF-8", nullptr, "ca_ES.UTF-8"}, "es"},
    // LANGUAGE's entries in order, the first the page speaks winning, ahead
    // of the locale.
    {{"eu", nullptr, nullptr, "es_ES.UTF-8"}, "eu"},
    {{"fr:gl_ES:ca", nullptr, nullptr, "es_ES.UTF-8"}, "gl"},
    {{"en_GB:en", nullptr, nullptr, "ca_ES.UTF-8"}, "en"},
    {{"::ca", nullptr, nullptr, "es_ES.UTF-8"}, "ca"},
    {{"", nullptr, nullptr, "gl_ES.UTF-8"}, "gl"},
    // None of LANGUAGE's entries is the page's: the locale chooses.
    {{"fr:de", nullptr, nullptr, "ca_ES.UTF-8"}, "ca"},
    // In the C locale LANGUAGE is not honoured.
    {{"ca", nullptr, nullptr, nullptr}, "es"},
    {{"ca", "C", nullptr, "gl_ES.UTF-8"}, "es"},
    {{"ca", nullptr, nullptr, "POSIX"}, "es"},
    {{"ca", nullptr, nullptr, "C.UTF-8"}, "es"},
};

TEST(PageLanguage, ChosenFromTheSessionAsGettextChooses) {
  for (const Case& c : kCases) {
    const auto& e = c.environment;
    auto shown = [](const char* value) { return value ? '"' + std::string(value) + '"' : "unset"; };
    EXPECT_EQ(bq::page_language(e), c.language)
        << "LANGUAGE=" << shown(e.language) << " LC_ALL=" << shown(e.lc_all)
        << " LC_MESSAGES=" << shown(e.lc_messages) << " LANG=" << shown(e.lang);
  }
}

}  // namespace
