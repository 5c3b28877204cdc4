/*
 * Reads whole files through a stream buffer, and scans the guide line by line so that a test gets
 * the commands of one recipe.
 */
#include "support/guide.hpp"

#include <fstream>
#include <sstream>

namespace folvex::test {

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string guideRecipe(const std::string& name) {
  std::istringstream guide(
      readText(std::filesystem::path(FOLVEX_SOURCE_DIR) / "docs" / "guide.md"));
  const std::string mark = "<!-- recipe: " + name + " -->";
  std::string line;
  while (std::getline(guide, line) && line != mark) {
  }
  // The fence must be the very next line; when the mark was never found, this read fails too.
  if (!std::getline(guide, line) || line != "```sh") {
    return "";
  }
  std::string block;
  while (std::getline(guide, line) && line != "```") {
    block += line + "\n";
  }
  return block;
}

}  // namespace folvex::test
