# Every third-party library comes from Debian's packages through pkg-config.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
# The bounded clipboard reader speaks X11 on a connection of its own.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
find_package(nlohmann_json 3.10 REQUIRED)

# WebDriver on Debian 12 drives only programs linked to 4.1, so the automation
# build always takes 4.1. Newer distributions ship only 4.1 (libsoup 3); its
# API is the same as 4.0's.
if(ENABLE_AUTOMATION)
  if(WEBKITGTK_API STREQUAL "4.0")
    message(FATAL_ERROR "ENABLE_AUTOMATION needs WEBKITGTK_API 4.1 (or auto)")
  endif()
  set(_webkit_candidates webkit2gtk-4.1)
elseif(WEBKITGTK_API STREQUAL "4.0")
  set(_webkit_candidates webkit2gtk-4.0)
elseif(WEBKITGTK_API STREQUAL "4.1")
  set(_webkit_candidates webkit2gtk-4.1)
elseif(WEBKITGTK_API STREQUAL "auto")
  set(_webkit_candidates webkit2gtk-4.0 webkit2gtk-4.1)
else()
  message(FATAL_ERROR "WEBKITGTK_API must be auto, 4.0 or 4.1, not '${WEBKITGTK_API}'")
endif()
pkg_search_module(WEBKIT REQUIRED IMPORTED_TARGET ${_webkit_candidates})
message(STATUS "WebKit2GTK: ${WEBKIT_MODULE_NAME} ${WEBKIT_VERSION}")

# The report is sent over TLS with OpenSSL: refuse a libcurl built on another backend.
include(CheckCSourceRuns)
set(CMAKE_REQUIRED_INCLUDES ${CURL_INCLUDE_DIRS})
set(CMAKE_REQUIRED_LIBRARIES ${CURL_LINK_LIBRARIES})
check_c_source_runs([=[
#include <curl/curl.h>
#include <string.h>
int main(void) {
  const char *ssl = curl_version_info(CURLVERSION_NOW)->ssl_version;
  return (ssl && strncmp(ssl, "OpenSSL", 7) == 0) ? 0 : 1;
}]=] BQ_CURL_USES_OPENSSL)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)
if(NOT BQ_CURL_USES_OPENSSL)
  message(FATAL_ERROR "libcurl must use OpenSSL: install libcurl4-openssl-dev")
endif()
