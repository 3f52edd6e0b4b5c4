// Where the tests and benchmarks find the source tree and the programs they drive. The paths are
// compiled into one generated file (cmake/test_paths.cmake) rather than onto every object's
// command line, so that no other object depends on where the clone lies and a fresh clone takes
// them from the compiler cache.
#pragma once

namespace quillmar::test_paths {

// The root of the source tree: examples, documents and test fixtures.
extern const char* const kSourceDir;
// The built programs.
extern const char* const kBacktestBin;
extern const char* const kMcpBin;

}  // namespace quillmar::test_paths
