/*
 * Readies the process, copies the arguments into strings and passes them with the real standard
 * streams to the run, whose result is the exit status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli/driver.hpp"
#include "cli/process.hpp"
#include "os/process.hpp"

int main(int argc, char** argv) {
  folvex::prepareProcess();
  const std::vector<std::string> args = folvex::os::commandLineArguments(argc, argv);
  // These pointers borrow from args, which must stay unchanged until runMain returns.
  std::vector<const char*> pointers;
  for (const std::string& a : args) {
    pointers.push_back(a.c_str());
  }
  return folvex::runMain(static_cast<int>(pointers.size()),
                         pointers.data(),
                         stdout,
                         stderr,
                         folvex::Teardown::kLeaveToExit);
}
