#pragma once

#include <cstddef>

#include "dvi_in/input_source.hpp"
#include "dvi_out/colour_states.hpp"
#include "layout/walk_ahead.hpp"

namespace folvex {

// Where the fast paths of a run start. The defaults are where each pays on real files; they
// change how long a run takes, never what it writes or says.
struct FastPaths {
  InputOptions input;
  WalkAheadLimits walkAhead;
  ColourScanLimits colourScan;
};

// Every fast path on inputs of any size, with a map window and a walk-ahead ring so small that a
// few pages cross their edges: for tests and the fuzz harness.
inline FastPaths everyFastPath() {
  FastPaths f;
  f.input.mapWindow = 512;
  f.input.halvesFrom = 0;
  f.walkAhead.use = WalkAheadUse::kAlways;
  f.walkAhead.ring = 8;
  f.colourScan.bytesPerThread = 0;
  f.colourScan.threads = 3;
  return f;
}

}  // namespace folvex
