# Where the tests and benchmarks find the source tree and the built programs (tests/test_paths.h),
# in one generated file: an absolute path on every object's command line would make each of them
# miss the compiler cache in a fresh clone, where now only this one does. Included by tests/ and
# bench/; the first defines the library.
if(TARGET qm_test_paths)
  return()
endif()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/generated/tests/test_paths.cpp CONTENT
"// Generated from cmake/test_paths.cmake for this clone and build folder.
#include \"tests/test_paths.h\"

namespace quillmar::test_paths {

const char* const kSourceDir = R\"quillmar(${PROJECT_SOURCE_DIR})quillmar\";
const char* const kBacktestBin = R\"quillmar($<TARGET_FILE:quillmar-backtest>)quillmar\";
const char* const kMcpBin = R\"quillmar($<TARGET_FILE:quillmar-mcp>)quillmar\";

}  // namespace quillmar::test_paths
")
add_library(qm_test_paths STATIC ${PROJECT_BINARY_DIR}/generated/tests/test_paths.cpp)
target_include_directories(qm_test_paths PUBLIC ${PROJECT_SOURCE_DIR})
