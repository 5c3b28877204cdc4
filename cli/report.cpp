/*
 * Writes a text as one line or throws it as a FatalError.
 */
#include "cli/report.hpp"

#include <utility>

namespace folvex {

void report(std::FILE* err, std::string_view text) {
  if (!text.empty() && text.front() == '!') {
    fail(std::string(text));
  }
  // A string_view need not end in a zero byte, hence the explicit length.
  std::fprintf(err, "%.*s\n", static_cast<int>(text.size()), text.data());
}

void fail(std::string text) {
  throw FatalError(std::move(text));
}

}  // namespace folvex
