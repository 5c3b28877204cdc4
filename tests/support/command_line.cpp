/*
 * Runs the parser with a recording handler and turns a FatalError into text; the calls recorded
 * before the failure are returned as well.
 */
#include "support/command_line.hpp"

#include "cli/report.hpp"

namespace folvex::test {

Parsed parseOnly(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"folvex"};
  for (const std::string& a : args) {
    argv.push_back(a.c_str());
  }
  Parsed parsed;
  RecordingFiles files;
  try {
    parsed.settings = parseCommandLine(static_cast<int>(argv.size()), argv.data(), files);
  } catch (const FatalError& e) {
    parsed.failure = e.what();
  }
  parsed.calls = files.calls;
  return parsed;
}

}  // namespace folvex::test
