#include <cstdio>

#include "cli/driver.hpp"
#include "cli/process.hpp"

int main(int argc, char** argv) {
  folvex::prepareProcess();
  return folvex::runMain(argc, argv, stdout, stderr, folvex::Teardown::kLeaveToExit);
}
