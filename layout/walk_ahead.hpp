#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "dvi_in/postamble.hpp"
#include "dvi_out/page_rules.hpp"
#include "dvi_out/page_walk.hpp"
#include "layout/placements.hpp"
#include "os/threads.hpp"

namespace folvex {

// Whether the pages are walked ahead in a second thread: when it pays, or for tests always or
// never. It changes how long a run takes, nothing else.
enum class WalkAheadUse { kWhenItPays, kAlways, kNever };

// When a walk ahead pays, and how far ahead it runs. The defaults are what pays on real files;
// tests and the fuzz harness lower them, so that small inputs take this path as well.
struct WalkAheadLimits {
  WalkAheadUse use = WalkAheadUse::kWhenItPays;
  // Below these sizes the thread costs more than it saves: waking it and handing over results
  // is dearer than walking short pages.
  std::size_t leastInput = std::size_t{4} << 20;
  std::size_t leastPageBytes = 1024;
  // Results held at most: a few hundred pages ahead is plenty, and the memory stays small.
  std::size_t ring = 512;
};

// Walks the pages of the placements ahead of the page copier, in a second thread, over the whole
// input in memory, and hands over for each placement where the walk from its body's start
// stopped. It only reads, and what it finds is a fact about the input: how far commands copy
// across unchanged, with the fonts defined by then. The copier uses that in place of a walk of
// its own and copies the command there as always, so the output, the messages and which failure
// wins do not depend on this thread, only the time does.
class WalkAhead {
 public:
  // input, pages and rules must outlive this object; rules are the copier's, which add fonts
  // while this thread reads them. ring results are held at most, and at least the kWalkWays of
  // one walk.
  WalkAhead(std::span<const std::uint8_t> input, const PageDirectory& pages, Placements placements,
            const PageRules& rules, std::size_t ring);
  // Stops the thread, whatever it was doing.
  ~WalkAhead();
  WalkAhead(const WalkAhead&) = delete;
  WalkAhead& operator=(const WalkAhead&) = delete;

  // For the n-th placement, counted from 0 and asked for in order: where the walk of its page
  // stopped, or no hint when this thread has not walked that page (yet). Never waits.
  WalkHint take(std::uint64_t n);

  // The pages before this one need no walk from here on: the copier has their ends from
  // elsewhere (ColourStates::pageEnds). Pages are left out from the next placements walked on.
  void leaveOutPagesBefore(std::int32_t slot) { leaveOut_.store(slot, std::memory_order_relaxed); }

  // Whether a walk ahead pays for the thread, as limits say: input of this length in memory,
  // with this many pages, and the processors this process may run on.
  static bool pays(std::size_t inputLength, std::int32_t totalPages, const WalkAheadLimits& limits);

 private:
  void run();

  std::span<const std::uint8_t> input_;
  const PageDirectory& pages_;
  Placements placements_;
  const PageRules& rules_;
  std::vector<WalkHint> ring_;  // results, by placement number modulo its size
  // The copier tells the thread what it has taken this often, so that the ring never runs full
  // while the copier is still working through it.
  std::uint64_t reportEvery_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_: the placements walked, the copier's place, the end.
  std::uint64_t produced_ = 0;
  std::uint64_t consumed_ = 0;
  bool stop_ = false;

  std::atomic<std::int32_t> leaveOut_{0};
  std::uint64_t available_ = 0;  // the copier's copy of produced_
  os::Thread thread_;            // last: it starts once the rest exists
};

}  // namespace folvex
