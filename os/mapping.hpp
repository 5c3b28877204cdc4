#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace folvex::os {

// A read-only mapping of the first length bytes of a regular file, its page tables filled in at
// once where the system can. A file that shrinks while it is mapped loses pages: where the
// system would end the process at the first touch of one (SIGBUS), that page and the rest of the
// mapping read as zeros instead, and lost() is set before they do, so that the reader can end
// the run with its eof message at its next look.
class FileMapping {
 public:
  // Maps fd; data() is null when the file cannot be mapped, and the caller reads it instead.
  // A file of halvesFrom bytes or more has its page tables filled by two threads at once, where
  // there are two processors for them.
  FileMapping(int fd, std::size_t length, std::size_t halvesFrom);
  ~FileMapping();
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  const std::uint8_t* data() const { return data_; }
  const std::atomic<bool>& lost() const { return *lost_; }
  // The process ends soon after this object: the mapping stays for the exit to take down with
  // the rest of the process, which costs less than an unmapping of its own.
  void leaveToExit() { leaveToExit_ = true; }

 private:
  const std::uint8_t* data_ = nullptr;
  const std::atomic<bool>* lost_;
  std::size_t length_ = 0;
  int slot_ = -1;                            // in the table the fault handler searches
  [[maybe_unused]] void* handle_ = nullptr;  // the system's mapping object, where it has one
  bool leaveToExit_ = false;
};

// A flag that never turns true, for input that cannot lose bytes.
const std::atomic<bool>& neverLost();

}  // namespace folvex::os
