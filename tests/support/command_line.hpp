// The option parser on its own: a file-name handler that opens nothing and records what it was
// told, in order, and a parse that returns the settings or the message that ended it.

#ifndef FOLVEX_TESTS_SUPPORT_COMMAND_LINE_HPP_
#define FOLVEX_TESTS_SUPPORT_COMMAND_LINE_HPP_

#include <string>
#include <string_view>
#include <vector>

#include "cli/options.hpp"
#include "cli/settings.hpp"

namespace folvex::test {

class RecordingFiles final : public FileNameHandler {
 public:
  void acceptFileName(RunSettings&, std::string_view argument) override {
    calls.push_back("accept " + std::string(argument));
  }
  void finishCommandLine(const RunSettings&) override { calls.push_back("finish"); }

  std::vector<std::string> calls;
};

struct Parsed {
  RunSettings settings;
  std::string failure;  // the FatalError's message; empty when the command line was accepted
  std::vector<std::string> calls;
};

// parseCommandLine on args, the program name left out.
Parsed parseOnly(const std::vector<std::string>& args);

}  // namespace folvex::test

#endif  // FOLVEX_TESTS_SUPPORT_COMMAND_LINE_HPP_
