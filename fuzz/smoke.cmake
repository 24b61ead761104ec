# Included by the test build: builds the bridge message fuzzer with clang in
# its own tree and registers a short run of it, so that it keeps building and
# finds nothing on a few thousand inputs.
find_program(BQ_FUZZ_CXX NAMES clang++)
if(NOT BQ_FUZZ_CXX)
  message(WARNING "clang++ not found: the bridge fuzzer is not built (scripts/install-deps.sh test)")
  return()
endif()

include(ExternalProject)
set(_fuzz_build ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(bridge_fuzzer
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/fuzz
  BINARY_DIR ${_fuzz_build}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${BQ_FUZZ_CXX} -DCMAKE_BUILD_TYPE=Debug
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${_fuzz_build}/bridge_message_fuzzer)

# libFuzzer writes the inputs it finds into the first directory: keep that
# one in the build tree; the seeds in the source tree are only read.
file(MAKE_DIRECTORY ${_fuzz_build}/corpus)
add_test(NAME fuzz.bridge_message_smoke
  COMMAND ${_fuzz_build}/bridge_message_fuzzer -runs=20000 -seed=1 -max_len=4096
    -dict=${PROJECT_SOURCE_DIR}/fuzz/bridge_message.dict
    ${_fuzz_build}/corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus)
set_tests_properties(fuzz.bridge_message_smoke PROPERTIES TIMEOUT 300 LABELS fuzz)
