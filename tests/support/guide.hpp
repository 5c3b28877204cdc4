// The blocks of docs/guide.md that tests run as the guide prints them.

#ifndef FOLVEX_TESTS_SUPPORT_GUIDE_HPP_
#define FOLVEX_TESTS_SUPPORT_GUIDE_HPP_

#include <filesystem>
#include <string>

namespace folvex::test {

// The whole file, as text; empty when it cannot be read.
std::string readText(const std::filesystem::path& path);

// The shell block of docs/guide.md that follows the mark "<!-- recipe: NAME -->"; empty when
// the guide has no such block.
std::string guideRecipe(const std::string& name);

}  // namespace folvex::test

#endif  // FOLVEX_TESTS_SUPPORT_GUIDE_HPP_
