#include <cstdio>

#include "cli/driver.hpp"

int main(int argc, char** argv) {
  return folvex::runMain(argc, argv, stdout, stderr);
}
