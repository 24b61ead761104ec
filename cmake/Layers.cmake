# The core libraries are layers, each above the ones it links:
#   common → assets → app → report, bridge → shell → the program.
# A library exports only its own headers, and only to the libraries above
# it, so an include of a higher layer's header does not compile. Each one
# gets an include root of its own in the build tree that holds a single
# link, named like its directory, to that directory: "report/outbox.hpp"
# is found only through bq_report, and through what links it.
function(bq_export_own_headers target)
  get_filename_component(_layer ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(_root ${PROJECT_BINARY_DIR}/include_roots/${_layer})
  file(MAKE_DIRECTORY ${_root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${_root}/${_layer} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${_root})
endfunction()
