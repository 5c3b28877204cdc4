#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace folvex {

// Every fatal condition of a run. what() is the exact message line, without its newline.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes text and a newline on the run's error stream; a text that begins with '!' ends the run
// instead.
void report(std::FILE* err, std::string_view text);

// Throws the FatalError for a text that begins with '!'. Out of line: throwing emits a lot of code.
[[noreturn]] void fail(std::string text);

}  // namespace folvex
