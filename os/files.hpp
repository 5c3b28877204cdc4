#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

// The operating system's side of the files a run uses, one implementation per kind of system. A
// file is a descriptor of the C runtime (on Windows too, where the system's handle is found
// behind it). File names are bytes as the command line gave them; on Windows, UTF-8, so that a
// name outside the ANSI code page is opened as it is.
namespace folvex::os {

// Whether a backslash separates the components of a file name, as it does on Windows.
#ifdef _WIN32
inline constexpr bool kBackslashSeparates = true;
#else
inline constexpr bool kBackslashSeparates = false;
#endif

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

// What tells two open files apart, in each way the system has of telling it; a way that gave
// no answer for a file is left empty. On POSIX the device and inode, which fstat always gives.
// On Windows the volume serial number and file index fail on some handles (wine's inherited
// standard output), so the 128-bit file id and the final path are asked too.
struct FileId {
  struct Index {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const Index&) const = default;
  };
  struct LongId {
    std::uint64_t volume = 0;  // 0: the system named no volume
    std::array<std::uint8_t, 16> file{};
    bool operator==(const LongId&) const = default;
  };
  struct Path {
    std::string name;
    std::uint32_t links = 0;  // names the file has; 0 where unknown
    bool operator==(const Path&) const = default;
  };
  std::optional<Index> index;
  std::optional<LongId> longId;
  std::optional<Path> path;
  bool operator==(const FileId&) const = default;
};
FileId fileIdOf(int fd);

enum class Sameness { kSame, kDifferent, kUnknown };
// Whether a and b name one file, as the first way that answered for both says. Where none did,
// or the answers cannot rule it out (two paths of a file with several names), it is unknown.
inline Sameness sameFile(const FileId& a, const FileId& b) {
  if (a.index && b.index) {
    return *a.index == *b.index ? Sameness::kSame : Sameness::kDifferent;
  }
  if (a.longId && b.longId) {
    if (a.longId->file != b.longId->file) {
      return Sameness::kDifferent;
    }
    const bool volumesMatch =
        a.longId->volume == b.longId->volume || a.longId->volume == 0 || b.longId->volume == 0;
    return volumesMatch ? Sameness::kSame : Sameness::kDifferent;
  }
  if (a.path && b.path) {
    if (a.path->name == b.path->name) {
      return Sameness::kSame;
    }
    // A file with one name has no other path: a file with more may be reached by both.
    return a.path->links == 1 || b.path->links == 1 ? Sameness::kDifferent : Sameness::kUnknown;
  }
  return Sameness::kUnknown;
}

// Whether writing to fd could change a file on disk: a regular file (on Windows, any disk file),
// and also a file the system cannot say anything about.
bool mayBeDiskFile(int fd);

// A file's identity, length and the times of its last change of contents and of status, as
// finely as the system keeps them (nanoseconds, whole seconds, Windows's 100 ns), for comparing
// with each other only. Two notes of one file differ when it was written, cut, grown, renamed or
// linked, or its times were set, in between, unless that happened within the clock's resolution.
struct FileStatus {
  FileId id;
  std::int64_t length = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  bool operator==(const FileStatus&) const = default;
};
// None when the system cannot describe the file.
std::optional<FileStatus> statusOf(int fd);

// Whether name could be opened for writing, found out without emptying or leaving a file.
bool canWrite(const std::string& name);

// The output file, opened for writing in binary mode without emptying it; made when it does not
// exist. length: how many bytes it holds, where it is a regular file that holds any, which the
// run overwrites in place; 0 otherwise.
struct OpenedOutput {
  int fd = -1;
  std::int64_t length = 0;
};
std::optional<OpenedOutput> openOutput(const std::string& name);
// Cuts the file open on fd to length bytes; false when it cannot.
bool cutFile(int fd, std::int64_t length);
// Writes all n bytes at position at of the file open on fd, leaving its position where it was;
// false when a write fails.
bool writeAllAt(int fd, const std::uint8_t* bytes, std::size_t n, std::int64_t at);

// A write-only stream in binary mode over fd, which it takes over; null on failure.
std::FILE* streamOver(int fd);
// The descriptor behind a stream, -1 for a stream without one. Puts the stream into binary
// mode where text and binary streams differ.
int binaryDescriptorOf(std::FILE* stream);
// Writes all n bytes, retrying interrupted writes; false when a write fails.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t n);

// Bytes to write, gathered from several places in one call where the system can.
struct Piece {
  const std::uint8_t* bytes;
  std::size_t length;
};
// Whether writeAllGathered writes its pieces in one call, rather than one call a piece.
#ifdef _WIN32
inline constexpr bool kGathersWrites = false;
#else
inline constexpr bool kGathersWrites = true;
#endif
// The pieces at most that one call takes.
inline constexpr std::size_t kMostPieces = 1024;
enum class Written { kAll, kFailed, kBadAddress };
// Writes every byte of the pieces in order, retrying interrupted and short writes. kBadAddress:
// the system could not read a piece's bytes (the file behind a mapping lost them).
Written writeAllGathered(int fd, std::span<Piece> pieces);

// Memory for a buffer of size bytes on a huge page, where the system gives one that size;
// null otherwise. Given back with releaseHugePage.
std::uint8_t* hugePage(std::size_t size);
void releaseHugePage(std::uint8_t* page, std::size_t size);

}  // namespace folvex::os
