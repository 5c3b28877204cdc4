#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The operating system's side of the input file, one implementation per kind of system. A file is
// a descriptor of the C runtime (on Windows too, where the system's handle is found behind it).
namespace folvex::os {

// An input file opened for reading in binary mode; none when it cannot be opened or is a
// directory.
std::optional<int> openInput(const std::string& name);
void closeFile(int fd);

// The file's length now; -1 when it cannot be found out.
std::int64_t lengthNow(int fd);
// A regular file on disk, the kind that can be mapped.
bool isRegularFile(int fd);

// Up to n bytes from position at on; fewer at the end of the file, 0 past it or when the read
// fails. Leaves no current position behind that anyone relies on.
std::size_t readAt(int fd, std::uint8_t* into, std::size_t n, std::int64_t at);

// What tells two open files apart: the device and inode, or on Windows the volume serial
// number and the file index.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileId&) const = default;
};
std::optional<FileId> fileIdOf(int fd);

}  // namespace folvex::os
