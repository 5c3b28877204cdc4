#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/settings.hpp"

namespace folvex {

// What the command line's file names set off. Called in argument order, as each name is met, so
// that a name that cannot be used stops the run before the arguments after it are looked at.
class FileNameHandler {
 public:
  // Every argument that does not begin with '-'.
  virtual void acceptFileName(RunSettings& settings, std::string_view argument) = 0;
  // Once, after the last argument.
  virtual void finishCommandLine(const RunSettings& settings) = 0;

 protected:
  ~FileNameHandler() = default;
};

// The text that "--help" (the usage text) or "--version" asks for, whichever comes first, wherever
// it stands on the command line; none when neither is there. Only these spellings count: any other
// argument that begins with "--" is a bad option, as before.
std::optional<std::string> informationAsked(int argc, const char* const* argv);

// Applies the command line to the defaults, left to right. Returns only when the whole command
// line was accepted.
RunSettings parseCommandLine(int argc, const char* const* argv, FileNameHandler& files);

}  // namespace folvex
