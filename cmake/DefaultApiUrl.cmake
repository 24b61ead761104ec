# The report URL built into the program, for when BQ_API_URL is not set at run
# time. An organisation builds its own package with its report server here:
#   BQ_DEFAULT_API_URL=https://reports.example.org/v1/report scripts/package.sh
# The project's own value; a package built with another says so in its version.
set(BQ_PROJECT_API_URL "http://localhost:3001/v1/report")
set(BQ_DEFAULT_API_URL "${BQ_PROJECT_API_URL}" CACHE STRING
  "Built-in report URL, used when BQ_API_URL is not set (an absolute http or https URL)")

# An absolute http or https URL with a host, written with the characters a URL
# holds unencoded and nothing else: no blanks, quotes, backslashes or
# non-ASCII letters (percent-encode those). That also makes it safe to place
# in a C++ string literal as it is.
function(bq_check_report_url name url)
  set(_usage "${name} must be an absolute http or https URL with a host, \
such as https://reports.example.org/v1/report, written with URL characters only \
(percent-encode anything else); got '${url}'")
  string(REPLACE "[" "" _plain "${url}")
  string(REPLACE "]" "" _plain "${_plain}")
  if(NOT _plain MATCHES "^[-A-Za-z0-9._~:/?#@!$&'()*+,;=%]+$")
    message(FATAL_ERROR "${_usage}")
  endif()
  if(NOT url MATCHES "^[Hh][Tt][Tt][Pp][Ss]?://([^/?#]*)([/?#].*)?$")
    message(FATAL_ERROR "${_usage}")
  endif()
  set(_authority "${CMAKE_MATCH_1}")
  set(_host "([A-Za-z0-9._~%!$&'()*+,=-]+|\\[[0-9A-Fa-f:.]+\\])")
  if(NOT _authority MATCHES "^([^@]*@)?${_host}(:[0-9]*)?$")
    message(FATAL_ERROR "${_usage}")
  endif()
endfunction()

bq_check_report_url(BQ_DEFAULT_API_URL "${BQ_DEFAULT_API_URL}")
message(STATUS "Built-in report URL: ${BQ_DEFAULT_API_URL}")

# How often the check is shown, for when BQ_CHECK_EVERY is not set at run
# time: 0 (at every start), or a number of hours or days such as 12h or 7d.
set(BQ_DEFAULT_CHECK_EVERY "0" CACHE STRING
  "Built-in period of the check, used when BQ_CHECK_EVERY is not set (0, <n>h or <n>d)")
# Ten years at most, as the program reads BQ_CHECK_EVERY.
set(_period_ok FALSE)
if(BQ_DEFAULT_CHECK_EVERY STREQUAL "0")
  set(_period_ok TRUE)
elseif(BQ_DEFAULT_CHECK_EVERY MATCHES "^([0-9]|[1-9][0-9]|[1-9][0-9][0-9]|[1-9][0-9][0-9][0-9]|[1-9][0-9][0-9][0-9][0-9])([hd])$")
  set(_hours ${CMAKE_MATCH_1})
  if(CMAKE_MATCH_2 STREQUAL "d")
    math(EXPR _hours "${_hours} * 24")
  endif()
  if(_hours LESS_EQUAL 87840)
    set(_period_ok TRUE)
  endif()
endif()
if(NOT _period_ok)
  message(FATAL_ERROR "BQ_DEFAULT_CHECK_EVERY must be 0, <n>h or <n>d (such as 12h or 7d), \
ten years at most; got '${BQ_DEFAULT_CHECK_EVERY}'")
endif()
message(STATUS "Built-in check period: ${BQ_DEFAULT_CHECK_EVERY}")
