#ifndef FOLVEX_TESTS_SUPPORT_FAST_PATHS_HPP_
#define FOLVEX_TESTS_SUPPORT_FAST_PATHS_HPP_

#include "cli/fast_paths.hpp"

namespace folvex::test {

// The fast paths that the tests' runs in-process take: every one of them, as the fuzz harness's
// second run takes them (everyFastPath), where the test binary runs with FOLVEX_TEST_FAST_PATHS
// set to "every" in its environment, as ctest runs the whole suite a second time
// (EveryFastPath.*); otherwise the defaults, which on inputs this small take none.
const FastPaths& testFastPaths();

}  // namespace folvex::test

#endif  // FOLVEX_TESTS_SUPPORT_FAST_PATHS_HPP_
