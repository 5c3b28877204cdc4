/*
 * Supplies the starting settings, taken wholly from the struct's member initializers.
 */
#include "cli/settings.hpp"

namespace folvex {

RunSettings initSettings() {
  return RunSettings{};
}

}  // namespace folvex
