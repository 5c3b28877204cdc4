#pragma once

#include <string>
#include <vector>

namespace folvex::test {

// What a finished child process left behind.
struct ProcessResult {
  int status = -1;     // exit status, or 128 + signal number when a signal ended it
  std::string output;  // everything written on its standard output
  std::string errors;  // everything written on its standard error stream
};

// Runs program with args (program name not included) and no standard input; the child's
// standard output is captured unless stdoutPath names a file to send it to instead.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdoutPath = "", const std::string& workDir = "");

// Runs the built folvex binary.
ProcessResult runFolvex(const std::vector<std::string>& args, const std::string& stdoutPath = "",
                        const std::string& workDir = "");

// Finds a program on PATH; empty when it is not there.
std::string findOnPath(const std::string& name);

// True when running under CI, where a missing tool is a failure rather than a skip.
bool inCi();

}  // namespace folvex::test
