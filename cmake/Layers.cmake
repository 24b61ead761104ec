# The core libraries are layers, each above the ones it links:
#   common → assets → app → report and bridge; bridge → shell; report and
#   shell → the program (the shell hands the page's commands to the program,
#   which carries them out with the report layer).
# Two things keep them apart:
# - A library exports only its own headers, and only to the libraries above
#   it. Each one gets an include root of its own in the build tree that holds
#   a single link, named like its directory, to that directory:
#   "report/outbox.hpp" is found only through bq_report, and through what
#   links it.
# - Before a library is compiled, every one of its files is checked for an
#   include of a layer it does not build on, by any spelling ("../report/…",
#   "common/../report/…"), with a message that names the rule and both layers
#   (CheckLayerIncludes.cmake).

# What each layer builds on, itself included.
set(BQ_LAYERS common assets app report bridge shell main)
set(BQ_LAYER_BASE_common common)
set(BQ_LAYER_BASE_assets common assets)
set(BQ_LAYER_BASE_app common assets app)
set(BQ_LAYER_BASE_report common assets app report)
set(BQ_LAYER_BASE_bridge common assets app bridge)
set(BQ_LAYER_BASE_shell common assets app bridge shell)
set(BQ_LAYER_BASE_main common assets app report shell main)

# The command that checks FILES (absolute paths) as files of LAYER with the
# include path and definitions of TARGET; used by the build and by the tests.
function(bq_layer_check_command out target layer)
  if(NOT DEFINED BQ_LAYER_BASE_${layer})
    message(FATAL_ERROR "bq_layer_check_command: ${layer} is not a layer")
  endif()
  set(_files ${ARGN})
  list(JOIN _files "|" _files)
  list(JOIN BQ_LAYER_BASE_${layer} "|" _allowed)
  list(JOIN BQ_LAYERS "|" _layers)
  set(${out}
    ${CMAKE_COMMAND}
    -DLAYER=${layer} "-DALLOWED=${_allowed}" "-DLAYERS=${_layers}"
    -DSRC_ROOT=${PROJECT_SOURCE_DIR}/src -DCXX=${CMAKE_CXX_COMPILER}
    "-DFLAGS=-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,|-I>|-D$<JOIN:$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>,|-D>"
    "-DFILES=${_files}"
    PARENT_SCOPE)
endfunction()

# Checks the sources and headers in the target's own directory (or FILES)
# before the target is compiled, again whenever one of them changes.
function(bq_check_layer_includes target layer)
  cmake_parse_arguments(ARG "" "" "FILES" ${ARGN})
  if(ARG_FILES)
    list(TRANSFORM ARG_FILES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set(_files ${ARG_FILES})
  else()
    file(GLOB _files CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  endif()
  set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.layer_check)
  bq_layer_check_command(_command ${target} ${layer} ${_files})
  add_custom_command(OUTPUT ${_stamp}
    COMMAND ${_command} -DSTAMP=${_stamp} -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
    DEPENDS ${_files} ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
    COMMENT "Checking the ${layer} layer's includes"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${target}_layer_check DEPENDS ${_stamp})
  add_dependencies(${target} ${target}_layer_check)
endfunction()

function(bq_export_own_headers target)
  get_filename_component(_layer ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(_root ${PROJECT_BINARY_DIR}/include_roots/${_layer})
  file(MAKE_DIRECTORY ${_root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${_root}/${_layer} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${_root})
  bq_check_layer_includes(${target} ${_layer})
endfunction()
