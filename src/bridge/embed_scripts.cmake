# Writes a C++ source that holds each bridge script's text as a raw string,
# with "@BQ_INTERNAL_ORIGIN@" replaced by the internal origin as the program
# has it (kInternalOrigin in ORIGIN_HEADER), so that it is written only there.
#   cmake -DOUTPUT=<file.cpp> -DSCRIPTS="name=path;..." -DORIGIN_HEADER=<file.hpp>
#         -P embed_scripts.cmake
file(READ "${ORIGIN_HEADER}" _header)
if(NOT _header MATCHES "kInternalOrigin = \"([a-z][a-z0-9+.-]*://[a-z0-9.-]+)\";")
  message(FATAL_ERROR "${ORIGIN_HEADER} holds no kInternalOrigin of the form scheme://host")
endif()
set(_origin "${CMAKE_MATCH_1}")
set(_body "// Generated from src/bridge/js at build time.\n#include \"bridge/script_sources.hpp\"\n\nnamespace bq::script_sources {\n")
foreach(_entry IN LISTS SCRIPTS)
  string(REPLACE "=" ";" _pair "${_entry}")
  list(GET _pair 0 _name)
  list(GET _pair 1 _path)
  file(READ "${_path}" _text)
  string(FIND "${_text}" ")bqjs\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${_path} contains the raw-string delimiter )bqjs\"")
  endif()
  string(REPLACE "@BQ_INTERNAL_ORIGIN@" "${_origin}" _text "${_text}")
  string(APPEND _body "extern const std::string_view ${_name} = R\"bqjs(${_text})bqjs\";\n")
endforeach()
string(APPEND _body "}  // namespace bq::script_sources\n")
file(WRITE "${OUTPUT}.tmp" "${_body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
