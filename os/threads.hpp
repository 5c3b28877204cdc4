#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// Helper threads, which only ever save time: how many processors there are for them, and
// threads whose stacks are small, so that whether one can be had does not depend on a few MiB of
// address space that the run itself may need.
namespace folvex::os {

// The processors this process may run on: its affinity mask where the system tells it, else
// the machine's count; at least 1.
unsigned usableProcessors();

// Whether the process's limits on its address space, if it has any, leave it at least bytes.
// Helper threads, and what they hold, take address space that the run itself would otherwise
// have: under a limit near what a run needs, whether it finishes must not depend on them.
bool addressSpaceLeaves(std::uint64_t bytes);
// What helpers ask the limits to leave beyond twice the input: far more than any run needs.
inline constexpr std::uint64_t kHelpersHeadroom = std::uint64_t{1} << 30;

// Runs work in a thread of its own, on a stack of kStackSize; joined by join() or at the latest
// by the destructor. Throws std::system_error when no thread can be had.
class Thread {
 public:
  // Enough for the page walks and the page tables' fill, which keep little on the stack; the
  // sanitizers' frames take several times more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  static constexpr std::size_t kStackSize = std::size_t{4} << 20;
#else
  static constexpr std::size_t kStackSize = std::size_t{256} << 10;
#endif

  explicit Thread(std::function<void()> work);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void join();

  struct State;  // the system's

 private:
  std::unique_ptr<State> state_;
};

}  // namespace folvex::os
