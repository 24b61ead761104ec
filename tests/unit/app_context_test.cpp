/*
 * Tests the values the application starts with: the report URL from BQ_API_URL, the web view's
 * data directory, the window's position, and the context that build_app_context puts together. The
 * URL tests change this process's real environment, while the directory and placement tests pass
 * their inputs as arguments from parameter tables. The context tests build from the embedded
 * assets and follow the start page through to the answer serve_asset gives for it.
 */
#include "app/app_context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/api_url.hpp"
#include "app/data_directory.hpp"
#include "app/placement.hpp"
#include "assets/asset_server.hpp"

namespace {

class ApiUrl : public testing::Test {
 protected:
  // Runs after a failed test too, so a value set by one test doesn't reach the next.
  void TearDown() override { unsetenv("BQ_API_URL"); }
};

TEST_F(ApiUrl, DefaultWhenUnset) {
  unsetenv("BQ_API_URL");
  EXPECT_EQ(bq::get_api_url(), "http://localhost:3001/v1/report");
}

TEST_F(ApiUrl, DefaultWhenNotUtf8) {
  // The byte 0xFF occurs in no valid UTF-8 text; the value is then dropped for the default, not
  // repaired.
  setenv("BQ_API_URL", "http://h\xFF/v1/report", 1);
  EXPECT_EQ(bq::get_api_url(), "http://localhost:3001/v1/report");
}

// Empty counts as set: "" comes back as "", and outer spaces stay.
TEST_F(ApiUrl, ValueUsedUnchangedEvenWhenEmptyOrOdd) {
  for (const char* value : {"", "  http://x  ", "not a url", "https://reports.example/v1/r"}) {
    setenv("BQ_API_URL", value, 1);
    EXPECT_EQ(bq::get_api_url(), value);
  }
}

TEST_F(ApiUrl, ReadAfreshAtEveryCall) {
  setenv("BQ_API_URL", "http://first", 1);
  EXPECT_EQ(bq::get_api_url(), "http://first");
  setenv("BQ_API_URL", "http://second", 1);
  EXPECT_EQ(bq::get_api_url(), "http://second");
}

struct DataDirCase {
  const char* name;
  const char* xdg_data_home;
  const char* home;
  const char* expected;  // nullptr: no data directory
};

class DataDirectory : public testing::TestWithParam<DataDirCase> {};

TEST_P(DataDirectory, FollowsTheXdgRule) {
  const DataDirCase& c = GetParam();
  auto dir = bq::webview_data_directory(c.xdg_data_home, c.home, "es.brumeko.equipment-check");
  if (c.expected) {
    // Fatal, because the next line dereferences `dir`.
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->string(), c.expected);
  } else {
    EXPECT_FALSE(dir);
  }
}

// The XDG value counts when it is an absolute path; otherwise .local/share under home is the base.
// An empty home counts as none, so "rel" with "" gives no directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataDirectory,
    testing::Values(
        DataDirCase{"absolute_xdg", "/data", "/home/u", "/data/es.brumeko.equipment-check"},
        DataDirCase{"relative_xdg_ignored", "rel/data", "/home/u",
                    "/home/u/.local/share/es.brumeko.equipment-check"},
        DataDirCase{"empty_xdg_ignored", "", "/home/u",
                    "/home/u/.local/share/es.brumeko.equipment-check"},
        DataDirCase{"unset_xdg", nullptr, "/home/u",
                    "/home/u/.local/share/es.brumeko.equipment-check"},
        DataDirCase{"xdg_without_home", "/data", nullptr, "/data/es.brumeko.equipment-check"},
        DataDirCase{"neither", nullptr, nullptr, nullptr},
        DataDirCase{"relative_xdg_no_home", "rel", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct CentreCase {
  const char* name;
  bq::Rect monitor;
  double scale;
  int outer_width, outer_height;
  bq::Point expected;
};

class Centring : public testing::TestWithParam<CentreCase> {};

TEST_P(Centring, PlacesTheWindowInTheMiddle) {
  const CentreCase& c = GetParam();
  bq::Point p = bq::centred_position(c.monitor, c.scale, c.outer_width, c.outer_height);
  EXPECT_EQ(p.x, c.expected.x);
  EXPECT_EQ(p.y, c.expected.y);
}

// The scale multiplies the monitor's position and size but not the window's. In scale_two, x is
// 1920*2 + (1920*2 - 2400)/2 = 3840 + 720 and y is (1080*2 - 1800)/2 = 180. Halves are cut toward
// zero: (1921 - 1200)/2 = 360.5 gives 360, and (800 - 1201)/2 = -200.5 gives -200, where rounding
// down would give -201.
INSTANTIATE_TEST_SUITE_P(
    Cases, Centring,
    testing::Values(
        CentreCase{"plain", {0, 0, 1920, 1080}, 1, 1200, 900, {360, 90}},
        CentreCase{"odd_half_rounds_down", {0, 0, 1921, 1081}, 1, 1200, 900, {360, 90}},
        CentreCase{"second_monitor", {1920, 0, 1280, 1024}, 1, 1200, 900, {1960, 62}},
        CentreCase{"scale_two", {1920, 0, 1920, 1080}, 2, 2400, 1800, {3840 + 720, 180}},
        CentreCase{
            "window_larger_rounds_toward_zero", {0, 0, 800, 600}, 1, 1201, 901, {-200, -150}}),
    [](const auto& info) { return std::string(info.param.name); });

// WebKit's storage and the kept reports live in a directory of the
// application's own under the data base.
TEST(AppContext, DataDirectoryIsTheApplicationsOwn) {
  bq::AppContext ctx = bq::build_app_context(bq::embedded_assets(), "/data", "/home/u");
  EXPECT_EQ(ctx.webview.data_directory, std::filesystem::path("/data/es.brumeko.equipment-check"));
}

// The window opens the page's index.html from the internal origin, found at
// once (no fallback) and served as HTML.
TEST(AppContext, StartPageIsThePagesIndexServedAsHtml) {
  bq::AppContext ctx = bq::build_app_context(bq::embedded_assets(), nullptr, nullptr);
  const std::string url = bq::start_page_url(ctx.window.start_page);
  EXPECT_EQ(url, bq::kInternalOrigin);
  const bq::AssetAnswer answer = bq::serve_asset(ctx.assets, url);
  ASSERT_TRUE(answer.asset);
  EXPECT_EQ(answer.fallback_notice, std::nullopt);
  EXPECT_EQ(answer.asset->mime_type, "text/html");
  EXPECT_EQ(answer.asset->body, bq::lookup_asset(ctx.assets, "/index.html"));
  // A page other than the index is named in the URL, while index.html gives the bare origin.
  EXPECT_EQ(bq::start_page_url("other.html"), "app://localhost/other.html");
}

TEST(AppContext, WindowIconIsTransparentRgba) {
  bq::AppContext ctx = bq::build_app_context(bq::embedded_assets(), nullptr, nullptr);
  ASSERT_EQ(ctx.icon_rgba.size(), 32u * 32u * 4u);
  EXPECT_EQ(ctx.icon_rgba[3], 0) << "top-left pixel must be transparent";
  // Row 16, column 16 of a 32-pixel-wide image with four bytes a pixel: (512 + 16) * 4 = 2112, so
  // its alpha byte is at 2115.
  const size_t centre = (16 * 32 + 16) * 4;
  EXPECT_EQ(ctx.icon_rgba[centre + 3], 255) << "the artwork is opaque in the middle";
}

}  // namespace
