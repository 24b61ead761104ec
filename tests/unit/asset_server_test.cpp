#include "assets/asset_server.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using bq::AssetEntry;
using bq::AssetTable;

// `size` goes in as the room in `out` and comes back as the compressed length, so the final resize
// cuts off the unused tail. The decoder must be given that exact length, not the buffer's.
std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// The lone 0xFF is not valid UTF-8. It is there on purpose: HtmlIsServedAsRepairedText looks for
// its replacement, so removing it would break that test.
const std::string kIndex = "<!DOCTYPE html>\n<html><body>start \xFF page</body></html>\n";
const std::string kCss = "body { color: red; }\n";
// The PNG signature is given with its length of 8. Its first byte, 0x89, is not valid UTF-8 at the
// start of a text, which lets a test tell untouched bytes from repaired ones.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest of the image";

// A table shaped like the embedded one, plus entries for the fallbacks.
class Assets : public testing::Test {
 protected:
  // keys_ and packed_ grow together; the same index in both makes one entry.
  void add(const std::string& key, const std::string& content) {
    packed_.push_back(compress(content));
    keys_.push_back(key);
  }
  // Entries hold pointers into packed_, and growing that vector can move its strings. The entries
  // are therefore rebuilt at each call, and a table obtained earlier must not be used after
  // another add() or after the fixture is gone.
  AssetTable table() {
    entries_.clear();
    for (size_t i = 0; i < keys_.size(); ++i) {
      entries_.push_back(
          {keys_[i], reinterpret_cast<const unsigned char*>(packed_[i].data()), packed_[i].size()});
    }
    return entries_;
  }
  void SetUp() override {
    add("/index.html", kIndex);
    add("/styles.css", kCss);
    add("/script.js", "console.log('hi');\n");
    add("/brumeko-logo.png", kPng);
    add("/docs.html", "<p>docs</p>");
    add("/guide/index.html", "<p>guide</p>");
    add("/data.svg", "<?xml version=\"1.0\"?><svg/>");
  }
  std::vector<std::string> keys_, packed_;
  std::vector<AssetEntry> entries_;
};

// Keys carry a leading slash and are compared byte for byte. "/" finds nothing here, since turning
// an empty path into index.html is the URI step's work, not the lookup's.
TEST_F(Assets, LookupIsExactAndDecompresses) {
  EXPECT_EQ(bq::lookup_asset(table(), "/styles.css"), kCss);
  EXPECT_EQ(bq::lookup_asset(table(), "/STYLES.CSS"), std::nullopt);
  EXPECT_EQ(bq::lookup_asset(table(), "styles.css"), std::nullopt);
  EXPECT_EQ(bq::lookup_asset(table(), "/"), std::nullopt);
}

// Covers two kinds of damage: bytes that are no Brotli stream, and a good stream cut short. Both
// must give nullopt, not partial content.
TEST_F(Assets, ABrokenStreamCountsAsMissing) {
  const unsigned char garbage[] = {0x1B, 0xFF, 0xFF, 0xFF, 0x00};
  const AssetEntry entries[] = {{"/index.html", garbage, sizeof garbage}};
  EXPECT_EQ(bq::lookup_asset(entries, "/index.html"), std::nullopt);
  // Five bytes are the start of a real stream, so the decoder runs out of input before the end.
  const std::string truncated = compress(kIndex).substr(0, 5);
  const AssetEntry cut[] = {
      {"/index.html", reinterpret_cast<const unsigned char*>(truncated.data()), truncated.size()}};
  EXPECT_EQ(bq::lookup_asset(cut, "/index.html"), std::nullopt);

  // The bare origin asks for index.html, which is also the last fallback, so with that entry
  // broken there is nothing left to serve.
  bq::AssetAnswer answer = bq::serve_asset(entries, "app://localhost");
  EXPECT_FALSE(answer.asset);
}

struct UriCase {
  const char* name;
  const char* uri;
  const char* asset_name;
};

class UriResolution : public testing::TestWithParam<UriCase> {};

TEST_P(UriResolution, GivesTheAssetName) {
  EXPECT_EQ(bq::asset_name_from_uri(GetParam().uri), GetParam().asset_name);
}

// The first '?' or '#' ends the path, percent escapes are decoded (%2E is a dot), and one trailing
// slash is dropped, so "dir//" gives "dir/". A malformed escape such as %zz stays as written,
// while %FF decodes to an invalid byte and becomes U+FFFD, the bytes EF BF BD. The last expected
// literal is split before "b" because b is a hex digit and would be read into the \xBD escape.
// Another host gives index.html whatever its path.
INSTANTIATE_TEST_SUITE_P(
    Cases, UriResolution,
    testing::Values(UriCase{"origin", "app://localhost", "index.html"},
                    UriCase{"origin_slash", "app://localhost/", "index.html"},
                    UriCase{"index", "app://localhost/index.html", "index.html"},
                    UriCase{"query", "app://localhost/styles.css?v=2", "styles.css"},
                    UriCase{"fragment", "app://localhost/styles.css#x", "styles.css"},
                    UriCase{"question_mark_after_hash", "app://localhost/a.js#x?y", "a.js"},
                    UriCase{"percent_encoded_dot", "app://localhost/styles%2Ecss", "styles.css"},
                    UriCase{"trailing_slash", "app://localhost/styles.css/", "styles.css"},
                    UriCase{"only_one_slash_dropped", "app://localhost/dir//", "dir/"},
                    UriCase{"nested", "app://localhost/guide/index.html", "guide/index.html"},
                    UriCase{"other_host", "app://elsewhere/x", "index.html"},
                    UriCase{"bad_percent_kept", "app://localhost/100%zz", "100%zz"},
                    UriCase{"invalid_utf8_replaced", "app://localhost/a%FFb",
                            "a\xEF\xBF\xBD"
                            "b"},
                    UriCase{"case_kept", "app://localhost/STYLES.CSS", "STYLES.CSS"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ServeCase {
  const char* name;
  const char* uri;
  const char* mime;
  const char* body_starts_with;
  const char* notice;  // nullptr: no line on standard error
};

// Joins the value parameter to the Assets fixture, so each case is served from the same
// seven-entry table.
class Serve : public Assets, public testing::WithParamInterface<ServeCase> {};

TEST_P(Serve, AnswersWithBodyTypeAndNotice) {
  const ServeCase& c = GetParam();
  bq::AssetAnswer answer = bq::serve_asset(table(), c.uri);
  // Fatal, since the checks below dereference the asset.
  ASSERT_TRUE(answer.asset);
  EXPECT_EQ(answer.asset->mime_type, c.mime);
  EXPECT_TRUE(answer.asset->body.starts_with(c.body_starts_with)) << answer.asset->body;
  if (c.notice) {
    EXPECT_EQ(answer.fallback_notice, c.notice);
  } else {
    EXPECT_EQ(answer.fallback_notice, std::nullopt);
  }
}

// The notice names the first fallback, name.html, even when a later one supplies the body. For
// "guide" there is no /guide.html, so /guide/index.html is served, yet the notice says guide.html.
// "STYLES.CSS" matches neither form and ends at the start page. Another host brings no notice,
// because its name is already index.html and is found directly.
INSTANTIATE_TEST_SUITE_P(
    Cases, Serve,
    testing::Values(
        ServeCase{"origin", "app://localhost", "text/html", "<!DOCTYPE html>", nullptr},
        ServeCase{"origin_slash", "app://localhost/", "text/html", "<!DOCTYPE html>", nullptr},
        ServeCase{"index", "app://localhost/index.html", "text/html", "<!DOCTYPE", nullptr},
        ServeCase{"css_by_extension", "app://localhost/styles.css?v=2", "text/css", "body",
                  nullptr},
        ServeCase{"css_percent", "app://localhost/styles%2Ecss", "text/css", "body", nullptr},
        ServeCase{"css_trailing_slash", "app://localhost/styles.css/", "text/css", "body", nullptr},
        ServeCase{"script_by_extension", "app://localhost/script.js", "text/javascript", "console",
                  nullptr},
        ServeCase{"logo_by_signature", "app://localhost/brumeko-logo.png", "image/png", "\x89PNG",
                  nullptr},
        ServeCase{"wrong_case_falls_back", "app://localhost/STYLES.CSS", "text/html", "<!DOCTYPE",
                  "Asset `STYLES.CSS` not found; fallback to STYLES.CSS.html"},
        ServeCase{"missing_js_is_html_by_signature", "app://localhost/missing.js", "text/html",
                  "<!DOCTYPE", "Asset `missing.js` not found; fallback to missing.js.html"},
        ServeCase{"name_dot_html", "app://localhost/docs", "text/html", "<p>docs",
                  "Asset `docs` not found; fallback to docs.html"},
        ServeCase{"name_slash_index", "app://localhost/guide", "text/html", "<p>guide",
                  "Asset `guide` not found; fallback to guide.html"},
        ServeCase{"other_host", "app://elsewhere/x", "text/html", "<!DOCTYPE", nullptr},
        ServeCase{"svg_skips_signature", "app://localhost/data.svg", "image/svg+xml", "<?xml",
                  nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// 0xFF in kIndex must come out as EF BF BD, the UTF-8 form of U+FFFD.
TEST_F(Assets, HtmlIsServedAsRepairedText) {
  bq::AssetAnswer answer = bq::serve_asset(table(), "app://localhost/");
  ASSERT_TRUE(answer.asset);
  EXPECT_NE(answer.asset->body.find("start \xEF\xBF\xBD page"), std::string::npos);
}

// The text repair must stay limited to HTML: applied to the logo, it would replace the 0x89 byte
// and spoil the image.
TEST_F(Assets, NonHtmlBytesAreServedUnchanged) {
  bq::AssetAnswer answer = bq::serve_asset(table(), "app://localhost/brumeko-logo.png");
  ASSERT_TRUE(answer.asset);
  EXPECT_EQ(answer.asset->body, kPng);
}

// The table is empty, so even the start page is missing. The notice is still filled in, which
// means a caller can't take its presence as a sign that something was served.
TEST(AssetsWithoutStartPage, FailWhenNothingMatches) {
  bq::AssetAnswer answer = bq::serve_asset({}, "app://localhost/nothing");
  EXPECT_FALSE(answer.asset);
  EXPECT_EQ(answer.fallback_notice, "Asset `nothing` not found; fallback to nothing.html");
}

TEST(EmbeddedAssets, HoldThePageFilesAndServeTheStartPageAsHtml) {
  bq::AssetTable table = bq::embedded_assets();
  ASSERT_TRUE(bq::lookup_asset(table, "/index.html"));
  bq::AssetAnswer answer = bq::serve_asset(table, "app://localhost");
  ASSERT_TRUE(answer.asset);
  EXPECT_EQ(answer.asset->mime_type, "text/html");
}

// `body` is a std::string because some signatures contain zero bytes, at which a plain C string
// would end.
struct SniffCase {
  const char* name;
  std::string body;
  const char* mime;  // "" when no signature matches
};

class Sniffing : public testing::TestWithParam<SniffCase> {};

TEST_P(Sniffing, RecognisesSignature) {
  EXPECT_EQ(bq::sniff_mime_type(GetParam().body), GetParam().mime);
}

// Bodies with zero bytes are built with an explicit length, and literals are split where a
// following letter such as f, a or E would be read into the hex escape. For RIFF files bytes 4 to
// 7 vary and bytes 8 to 11 decide, WEBP or WAVE. An HTML tag is matched without case after leading
// whitespace, but needs a space or '>' behind it: "<b>" matches, while "<bdi>", "<p" at the end
// and "<a" before a tab do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sniffing,
    testing::Values(SniffCase{"png", std::string("\x89PNG\r\n\x1A\nxx", 10), "image/png"},
                    SniffCase{"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
                    SniffCase{"gif", "GIF89a..", "image/gif"},
                    SniffCase{"webp", "RIFF\x10\x20\x30\x40WEBPVP8 ", "image/webp"},
                    SniffCase{"wav", "RIFF\x10\x20\x30\x40WAVEfmt ", "audio/wav"},
                    SniffCase{"pdf", "%PDF-1.7", "application/pdf"},
                    SniffCase{"zip", "PK\x03\x04rest", "application/zip"},
                    SniffCase{"woff2", "wOF2....", "font/woff2"},
                    SniffCase{"ttf", std::string("\x00\x01\x00\x00\x00\x10", 6), "font/ttf"},
                    SniffCase{"mp4",
                              std::string("\x00\x00\x00\x18"
                                          "ftypmp42",
                                          12),
                              "video/mp4"},
                    SniffCase{"wasm",
                              std::string("\x00"
                                          "asm\x01\x00\x00\x00",
                                          8),
                              "application/wasm"},
                    SniffCase{"elf",
                              "\x7F"
                              "ELF\x02\x01",
                              "application/x-executable"},
                    SniffCase{"xml", "<?xml version=\"1.0\"?>", "text/xml"},
                    SniffCase{"shell", "#!/bin/sh\n", "text/x-shellscript"},
                    SniffCase{"html_doctype", "<!DOCTYPE html>", "text/html"},
                    SniffCase{"html_leading_space_and_case", " \t\r\n\f<hTmL lang=es>",
                              "text/html"},
                    SniffCase{"html_comment", "<!-- x -->", "text/html"},
                    SniffCase{"html_b_then_gt", "<b>bold</b>", "text/html"},
                    SniffCase{"html_needs_terminator", "<bdi>x</bdi>", ""},
                    SniffCase{"html_tag_at_end_needs_terminator", "<p", ""},
                    SniffCase{"html_p_space", "<p class=x>", "text/html"},
                    SniffCase{"html_a_tab_is_not_a_terminator", "<a\thref=x>", ""},
                    SniffCase{"css_text", "body { color: red; }", ""}, SniffCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// How a browser uses each kind of file the page ships, and the types under
// which it does: HTML is rendered, a style sheet applied only as text/css,
// a script run only under a JavaScript MIME type (WHATWG MIME Sniffing), an
// image shown under its own type.
const std::map<std::string, std::set<std::string>, std::less<>> kTypesABrowserUses = {
    {"html", {"text/html"}},
    {"css", {"text/css"}},
    {"js",
     {"text/javascript", "application/ecmascript", "application/javascript",
      "application/x-ecmascript", "application/x-javascript", "text/ecmascript",
      "text/javascript1.0", "text/javascript1.1", "text/javascript1.2", "text/javascript1.3",
      "text/javascript1.4", "text/javascript1.5", "text/jscript", "text/livescript",
      "text/x-ecmascript", "text/x-javascript"}},
    {"png", {"image/png"}},
};

// Goes through the table itself, so a newly embedded file is tested without a change here,
// provided its extension is in the map above.
TEST(EmbeddedAssets, EveryPageFileIsServedAsABrowserUsesIt) {
  const bq::AssetTable table = bq::embedded_assets();
  ASSERT_FALSE(table.empty());
  for (const AssetEntry& entry : table) {
    const std::string_view name = entry.key;
    // The extension starts after the last dot. Without a dot, rfind gives npos and adding 1 wraps
    // to 0, so the whole name is looked up and the assertion below reports it.
    const auto types = kTypesABrowserUses.find(name.substr(name.rfind('.') + 1));
    ASSERT_NE(types, kTypesABrowserUses.end())
        << name << " is a new kind of page file: say above how a browser uses it";
    const bq::AssetAnswer answer = bq::serve_asset(table, "app://localhost" + std::string(name));
    ASSERT_TRUE(answer.asset) << name;
    EXPECT_EQ(answer.fallback_notice, std::nullopt) << name;
    EXPECT_TRUE(types->second.contains(answer.asset->mime_type))
        << name << " served as " << answer.asset->mime_type;
  }
}

// A name whose extension is not one of the known ones, in this exact case,
// gets the fallback type, HTML; only the text after the last dot counts.
struct ExtensionCase {
  const char* name;
  const char* file;
  const char* mime;
};

class ExtensionRule : public testing::TestWithParam<ExtensionCase> {};

// The body matches no signature, which leaves the choice to the file name alone.
TEST_P(ExtensionRule, GivesTheType) {
  EXPECT_EQ(bq::choose_mime_type(GetParam().file, "plain text body"), GetParam().mime);
}

// "a." leaves an empty extension and "README" has none, so both get the HTML fallback.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtensionRule,
    testing::Values(ExtensionCase{"unknown_is_html", "a.xyz", "text/html"},
                    ExtensionCase{"htm_is_html", "a.htm", "text/html"},
                    ExtensionCase{"upper_case_is_html", "a.CSS", "text/html"},
                    ExtensionCase{"no_dot_is_html", "README", "text/html"},
                    ExtensionCase{"dot_at_end_is_html", "a.", "text/html"},
                    ExtensionCase{"last_dot_counts", "a.css.js", "text/javascript"},
                    ExtensionCase{"known_in_a_directory", "dir.css/a.js", "text/javascript"}),
    [](const auto& info) { return std::string(info.param.name); });

// A PNG signature wins over .txt and "<html>" wins over .js, but .svg is decided by the name: the
// same "<html>" body stays image/svg+xml.
TEST(MimeChoice, SignatureBeatsExtensionExceptTextPlainAndSvg) {
  EXPECT_EQ(bq::choose_mime_type("logo.txt", std::string("\x89PNG\r\n\x1A\n", 8)), "image/png");
  EXPECT_EQ(bq::choose_mime_type("x.js", "<html>"), "text/html");
  EXPECT_EQ(bq::choose_mime_type("x.svg", "<html>"), "image/svg+xml");
}

}  // namespace
