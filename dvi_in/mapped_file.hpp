#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace folvex {

// A read-only mapping of the first length bytes of a regular file, populated at once. A file
// that shrinks while it is mapped raises SIGBUS at the first touch of a page it has lost; here
// that page and the rest of the mapping read as zeros instead, and lost() turns true, so that
// the reader can end the run with its eof message at its next look.
class MappedFile {
 public:
  // Maps fd; data() is null when the file cannot be mapped, and the caller reads it instead.
  MappedFile(int fd, std::size_t length);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;

  const std::uint8_t* data() const { return data_; }
  bool lost() const { return lost_ != nullptr && lost_->load(std::memory_order_relaxed); }
  // The process ends soon after this object: the mapping stays for the exit to take down with
  // the rest of the process, which costs less than an unmapping of its own.
  void leaveToExit() { leaveToExit_ = true; }

 private:
  const std::uint8_t* data_ = nullptr;
  const std::atomic<bool>* lost_ = nullptr;  // set by the SIGBUS handler
  std::size_t length_ = 0;
  int slot_ = -1;  // in the table the SIGBUS handler searches
  bool leaveToExit_ = false;
};

}  // namespace folvex
