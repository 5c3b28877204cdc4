#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "dvi_in/postamble.hpp"
#include "dvi_out/page_walk.hpp"
#include "layout/placements.hpp"
#include "os/threads.hpp"

namespace folvex {

// Walks the pages of the placements ahead of the page copier, in a second thread, over the whole
// input in memory, and hands over for each placement where the walk from its body's start
// stopped. It only reads, and what it finds is a fact about the input: how far commands copy
// across unchanged, with the fonts defined by then. The copier uses that in place of a walk of
// its own and copies the command there as always, so the output, the messages and which failure
// wins do not depend on this thread, only the time does.
class WalkAhead {
 public:
  // input and pages must outlive this object, and plain is the copier's, which adds fonts while
  // this thread reads it. The page at index 0 is not walked when landscape is true.
  WalkAhead(std::span<const std::uint8_t> input, const PageDirectory& pages, Placements placements,
            const PlainCommands& plain, bool landscape);
  // Stops the thread, whatever it was doing.
  ~WalkAhead();
  WalkAhead(const WalkAhead&) = delete;
  WalkAhead& operator=(const WalkAhead&) = delete;

  // For the n-th placement, counted from 0 and asked for in order: the input position where the
  // walk stopped, or -1 when this thread has not walked that page (yet). Never waits.
  std::int64_t take(std::uint64_t n);

  // Whether a walk ahead pays for the thread: input of this length in memory, with this many
  // pages, and the processors this process may run on.
  static bool pays(std::size_t inputLength, std::int32_t totalPages);

 private:
  void run();

  std::span<const std::uint8_t> input_;
  const PageDirectory& pages_;
  Placements placements_;
  const PlainCommands& plain_;
  bool landscape_;
  std::vector<std::int64_t> ring_;  // results, by placement number modulo its size

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_: the placements walked, the copier's place, the end.
  std::uint64_t produced_ = 0;
  std::uint64_t consumed_ = 0;
  bool stop_ = false;

  std::uint64_t available_ = 0;  // the copier's copy of produced_
  os::Thread thread_;            // last: it starts once the rest exists
};

}  // namespace folvex
