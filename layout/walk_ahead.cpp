#include "layout/walk_ahead.hpp"

#include <algorithm>
#include <array>

#include "dvi_in/dvi_format.hpp"
#include "os/threads.hpp"

namespace folvex {
namespace {

// Results held at most: a few hundred pages ahead is plenty, and the memory stays small.
constexpr std::size_t kRing = 512;
// The copier tells the thread what it has taken this often, so that the ring never runs full
// while the copier is still working through it.
constexpr std::uint64_t kReportEvery = kRing / 8;
// Below these sizes the thread costs more than it saves: waking it and handing over results
// is dearer than walking short pages.
constexpr std::size_t kLeastInput = std::size_t{4} << 20;
constexpr std::size_t kLeastPageBytes = 1024;

}  // namespace

WalkAhead::WalkAhead(std::span<const std::uint8_t> input, const PageDirectory& pages,
                     Placements placements, const PlainCommands& plain, bool landscape)
    : input_(input),
      pages_(pages),
      placements_(placements),
      plain_(plain),
      landscape_(landscape),
      ring_(kRing, -1),
      thread_([this] { run(); }) {}

WalkAhead::~WalkAhead() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool WalkAhead::pays(std::size_t inputLength, std::int32_t totalPages) {
  if (inputLength < kLeastInput || totalPages <= 0 ||
      inputLength / static_cast<std::size_t>(totalPages) < kLeastPageBytes) {
    return false;
  }
  return os::usableProcessors() >= 2;
}

std::int64_t WalkAhead::take(std::uint64_t n) {
  if (n >= available_ || n % kReportEvery == 0) {
    // Never a wait: when the thread is behind, the copier walks the page itself, and the thread
    // goes on from the copier's place.
    {
      const std::lock_guard lock(mutex_);
      consumed_ = n;
      available_ = produced_;
    }
    changed_.notify_all();
  }
  return n < available_ ? ring_[n % kRing] : -1;
}

void WalkAhead::run() {
  constexpr std::size_t kWays = 4;
  std::uint64_t n = 0;
  for (;;) {
    std::array<Placements::Placement, kWays> next{};
    std::size_t count = 0;
    while (count < kWays && placements_.next(next[count])) {
      ++count;
    }
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || n + count <= consumed_ + kRing; });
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
          while (count < kWays && placements_.next(next[count])) {
            ++count;
          }
          if (count == 0) {
            return;
          }
        }
        // The placements of this group that the copier has passed are walked all the same.
      }
    }
    // The pages of the four placements, walked at once; those not to walk stay at -1.
    std::array<std::size_t, kWays> at{};
    std::array<std::size_t, kWays> which{};
    std::size_t ways = 0;
    for (std::size_t k = 0; k < count; ++k) {
      ring_[(n + k) % kRing] = -1;
      const std::int32_t slot = next[k].slot;
      const std::size_t start =
          static_cast<std::size_t>(pages_.bopPositions[static_cast<std::size_t>(slot)]) +
          kBopLength;
      if ((slot == 0 && landscape_) || start >= input_.size()) {
        continue;
      }
      at[ways] = start;
      which[ways] = k;
      ++ways;
    }
    plainRuns(input_, std::span(at).first(ways), plain_);
    for (std::size_t w = 0; w < ways; ++w) {
      ring_[(n + which[w]) % kRing] = static_cast<std::int64_t>(at[w]);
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
