/*
 * Picks the tests' fast paths once, at the first call, so later changes to the environment have no
 * effect.
 */
#include "support/fast_paths.hpp"

#include <cstdlib>
#include <string_view>

namespace folvex::test {

const FastPaths& testFastPaths() {
  static const FastPaths chosen = [] {
    const char* every = std::getenv("FOLVEX_TEST_FAST_PATHS");
    return every != nullptr && std::string_view(every) == "every" ? everyFastPath() : FastPaths{};
  }();
  return chosen;
}

}  // namespace folvex::test
