#pragma once

#include <cstddef>

#include "dvi_in/input_source.hpp"
#include "dvi_out/page_records.hpp"

namespace folvex {

// Where the fast paths of a run start. The defaults are where each pays on real files; they
// change how long a run takes, never what it writes or says.
struct FastPaths {
  InputOptions input;
  WalkLimits walks;
};

// Every fast path on inputs of any size, with a map window so small that a few pages cross its
// edges, and chunks of one page, walked by helpers that never run far ahead: for tests and the
// fuzz harness.
inline FastPaths everyFastPath() {
  FastPaths f;
  f.input.mapWindow = 512;
  f.input.halvesFrom = 0;
  f.walks.use = WalkHelpers::kAlways;
  f.walks.chunkBytes = 0;
  f.walks.ahead = 2;
  f.walks.threads = 3;
  return f;
}

// No mapping: the input read in blocks of 64 bytes, the least a view holds, so that commands and
// specials cross the blocks everywhere and the walks go on from view to view: for tests and the
// fuzz harness.
inline FastPaths readInSmallBlocks() {
  FastPaths f;
  f.input.mapWindow = 0;
  f.input.blockSize = InputOptions::kLeastView;
  return f;
}

}  // namespace folvex
