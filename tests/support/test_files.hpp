// Files for tests to write into and read back: a fresh directory, an anonymous file that a
// writer fills, and plain whole-file writes.

#ifndef FOLVEX_TESTS_SUPPORT_TEST_FILES_HPP_
#define FOLVEX_TESTS_SUPPORT_TEST_FILES_HPP_

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "dvi_in/dvi_reader.hpp"
#include "support/dvi_builder.hpp"

namespace folvex::test {

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // A name inside the directory, as a string, ready for an argument list.
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// An anonymous temporary file that a writer fills and the test reads back.
class Sink {
 public:
  Sink();
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  std::FILE* file() const { return file_; }
  // Everything written so far.
  Bytes contents() const;
  std::string text() const;

 private:
  std::FILE* file_ = nullptr;
};

// Opens path with the given fopen mode; throws when it cannot.
std::FILE* openFile(const std::filesystem::path& path, const char* mode);

// Replaces the contents of path with bytes; throws when it cannot.
void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The two ways a reader takes a file: read() into blocks, or a mapping looked at through
// windows. Tests run both with the same tiny block size.
enum class FileReading { kRead, kMapped };
inline constexpr FileReading kFileReadings[] = {FileReading::kRead, FileReading::kMapped};
// Whether a test can cut or grow a file while it is open, and mapped. Windows refuses a file
// mapped anywhere its cut, and MinGW's resize_file fails on a file open elsewhere.
#ifdef _WIN32
inline constexpr bool kFilesChangeWhileOpen = false;
#else
inline constexpr bool kFilesChangeWhileOpen = true;
#endif
const char* readingName(FileReading how);

// A reader of the file at path, as the program opens its input, in blocks (or windows) of
// block bytes, past the point where a mapping is made; throws when a mapping was asked for and
// the file could not be mapped.
DviReader openReader(const std::filesystem::path& path, FileReading how, std::size_t block);

// For tests that change a file the program has open, and expect it to see the change by the
// file's status: where the build keeps whole seconds of file times, a change in the second of
// the one before is not seen. ageFile sets the modification time an hour back, so that a write
// is seen at once; waitPastTheLastStatusChange waits, in such a build only, for the second of
// the file's last change of status to pass, for a change of status alone (a rename, a link).
void ageFile(const std::filesystem::path& path);
void waitPastTheLastStatusChange(const std::filesystem::path& path);

}  // namespace folvex::test

#endif  // FOLVEX_TESTS_SUPPORT_TEST_FILES_HPP_
