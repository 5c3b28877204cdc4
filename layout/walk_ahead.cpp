#include "layout/walk_ahead.hpp"

#include <algorithm>
#include <array>

#include "dvi_in/dvi_format.hpp"
#include "os/threads.hpp"

namespace folvex {

WalkAhead::WalkAhead(std::span<const std::uint8_t> input, const PageDirectory& pages,
                     Placements placements, const PageRules& rules, std::size_t ring)
    : input_(input),
      pages_(pages),
      placements_(placements),
      rules_(rules),
      ring_(std::max(ring, kWalkWays)),
      reportEvery_(std::max<std::uint64_t>(ring_.size() / 8, 1)),
      thread_([this] { run(); }) {}

WalkAhead::~WalkAhead() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool WalkAhead::pays(std::size_t inputLength, std::int32_t totalPages,
                     const WalkAheadLimits& limits) {
  if (limits.use != WalkAheadUse::kWhenItPays) {
    return limits.use == WalkAheadUse::kAlways;
  }
  if (inputLength < limits.leastInput || totalPages <= 0 ||
      inputLength / static_cast<std::size_t>(totalPages) < limits.leastPageBytes) {
    return false;
  }
  return os::usableProcessors() >= 2;
}

WalkHint WalkAhead::take(std::uint64_t n) {
  if (n >= available_ || n % reportEvery_ == 0) {
    // Never a wait: when the thread is behind, the copier walks the page itself, and the thread
    // goes on from the copier's place.
    {
      const std::lock_guard lock(mutex_);
      consumed_ = n;
      available_ = produced_;
    }
    changed_.notify_all();
  }
  return n < available_ ? ring_[n % ring_.size()] : WalkHint{};
}

void WalkAhead::run() {
  const std::uint64_t size = ring_.size();
  std::uint64_t n = 0;
  for (;;) {
    std::array<Placements::Placement, kWalkWays> next{};
    std::size_t count = 0;
    while (count < kWalkWays && placements_.next(next[count])) {
      ++count;
    }
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || n + count <= consumed_ + size; });
      if (stop_ || count == 0) {
        return;
      }
      if (n < consumed_) {
        // The copier has gone past these placements, walking their pages itself: skip to where
        // it is.
        produced_ = consumed_;
        while (n + count <= consumed_) {
          n += count;
          count = 0;
          while (count < kWalkWays && placements_.next(next[count])) {
            ++count;
          }
          if (count == 0) {
            return;
          }
        }
        // The placements of this group that the copier has passed are walked all the same.
      }
    }
    for (std::size_t k = 0; k < count; ++k) {
      ring_[(n + k) % size] = WalkHint{};
    }
    // The pages of the placements, walked at once where their walks step over the same commands;
    // those the copier has the ends of already are taken as walked.
    std::array<bool, kWalkWays> taken{};
    const std::int32_t leaveOut = leaveOut_.load(std::memory_order_relaxed);
    for (std::size_t k = 0; k < count; ++k) {
      taken[k] = next[k].slot < leaveOut;
    }
    for (std::size_t first = 0; first < count; ++first) {
      if (taken[first]) {
        continue;
      }
      const PlainCommands& plain = rules_.rulesFor(next[first].slot);
      std::array<std::size_t, kWalkWays> at{};
      std::array<std::size_t, kWalkWays> which{};
      std::size_t ways = 0;
      for (std::size_t k = first; k < count; ++k) {
        if (taken[k] || &rules_.rulesFor(next[k].slot) != &plain) {
          continue;
        }
        taken[k] = true;
        const std::size_t start =
            static_cast<std::size_t>(pages_.bopPositions[static_cast<std::size_t>(next[k].slot)]) +
            kBopLength;
        if (start < input_.size()) {
          at[ways] = start;
          which[ways] = k;
          ++ways;
        }
      }
      plainRuns(input_, std::span(at).first(ways), plain);
      for (std::size_t w = 0; w < ways; ++w) {
        ring_[(n + which[w]) % size] =
            WalkHint{next[which[w]].slot, static_cast<std::int64_t>(at[w])};
      }
    }
    n += count;
    {
      const std::lock_guard lock(mutex_);
      produced_ = n;
    }
    changed_.notify_all();
  }
}

}  // namespace folvex
