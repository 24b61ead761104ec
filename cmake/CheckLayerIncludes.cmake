# Script mode (cmake -P): refuses a source file of one layer that includes a
# header of a layer it does not build on, however the include is spelled.
# The compiler itself lists what each file includes (-MM), so "../report/x.hpp",
# "common/../report/x.hpp" and a plain "report/x.hpp" all come out as the
# same real file; -MG keeps the headers it cannot find, which the include
# roots hide, by the name they were written with.
#
# Variables:
#   LAYER     the layer of the files (common, assets, app, report, bridge, shell, main)
#   ALLOWED   the layers it builds on, itself included, separated by "|"
#   LAYERS    every layer's name, separated by "|"
#   SRC_ROOT  the real directory that holds one directory per layer (and main.cpp)
#   CXX       the C++ compiler
#   FLAGS     include directories and definitions as -I/-D options, separated by "|"
#   FILES     the files to check, separated by "|"
#   STAMP     touched when every file passes (optional)
cmake_minimum_required(VERSION 3.25)
foreach(_var LAYER ALLOWED LAYERS SRC_ROOT CXX FILES)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "CheckLayerIncludes: ${_var} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" _allowed "${ALLOWED}")
string(REPLACE "|" ";" _layers "${LAYERS}")
string(REPLACE "|" ";" _flags "${FLAGS}")
# A target without definitions (or include directories) leaves a bare option.
list(FILTER _flags EXCLUDE REGEX "^-[ID]$")
# The compiler's own directories stay its own: named again with -I, they
# would break the C++ library's #include_next of the C headers.
list(REMOVE_ITEM _flags -I/usr/include -I/usr/local/include)
string(REPLACE "|" ";" _files "${FILES}")
execute_process(COMMAND realpath -e -- "${SRC_ROOT}"
  OUTPUT_VARIABLE _src_root OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# The layer a dependency belongs to, or "" when it is none of ours. REAL is
# the dependency with every link resolved as the kernel does (CMake's own
# REAL_PATH drops a ".." before it follows the link in front of it).
function(_layer_of dependency real out)
  set(_layer "")
  if(IS_ABSOLUTE "${dependency}")
    string(FIND "${real}" "${_src_root}/" _at)
    if(_at EQUAL 0)
      string(LENGTH "${_src_root}/" _prefix)
      string(SUBSTRING "${real}" ${_prefix} -1 _relative)
      if(_relative STREQUAL "main.cpp")
        set(_layer main)
      else()
        string(REGEX REPLACE "/.*" "" _layer "${_relative}")
      endif()
    endif()
  else()
    # Not found: named through an include root it cannot see.
    string(REGEX REPLACE "/.*" "" _first "${dependency}")
    if(_first IN_LIST _layers)
      set(_layer ${_first})
    endif()
  endif()
  set(${out} "${_layer}" PARENT_SCOPE)
endfunction()

set(_faults "")
foreach(_file IN LISTS _files)
  execute_process(
    COMMAND ${CXX} -std=c++20 -x c++ -MM -MG ${_flags} ${_file}
    OUTPUT_VARIABLE _rule ERROR_VARIABLE _error RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "layer check: the compiler could not list the includes of ${_file}:\n${_error}")
  endif()
  string(REPLACE "\\\n" " " _rule "${_rule}")
  string(REGEX REPLACE "^[^:]*:" "" _rule "${_rule}")
  separate_arguments(_dependencies UNIX_COMMAND "${_rule}")
  execute_process(COMMAND realpath -m -- ${_dependencies}
    OUTPUT_VARIABLE _reals OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" _reals "${_reals}")
  foreach(_dependency _real IN ZIP_LISTS _dependencies _reals)
    _layer_of("${_dependency}" "${_real}" _theirs)
    if(_theirs STREQUAL "" OR _theirs IN_LIST _allowed)
      continue()
    endif()
    string(REPLACE ";" ", " _allowed_text "${_allowed}")
    string(APPEND _faults
      "  ${_file} includes ${_dependency}: the ${LAYER} layer may not include the ${_theirs} layer"
      " (it builds on ${_allowed_text} only)\n")
  endforeach()
endforeach()

if(NOT _faults STREQUAL "")
  message(FATAL_ERROR
    "Layer rule broken: a layer includes only its own headers and those of the layers it builds on "
    "(common -> assets -> app -> report, bridge -> shell -> main).\n${_faults}")
endif()
if(DEFINED STAMP)
  file(TOUCH "${STAMP}")
endif()
