/*
 * Makes, fills, reads back and opens the files that tests use, mostly throwing std::runtime_error
 * when that fails. TempDir and Sink tie a directory and an open stream to an object's lifetime.
 * openReader goes through the program's own openFileInput and checks that the file is held the way
 * the test asked for. The last two functions deal with file times, so that a later change shows in
 * the file's status.
 */
#include "support/test_files.hpp"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "os/files.hpp"

namespace folvex::test {

TempDir::TempDir(std::string_view prefix) {
  // create_directory makes it only when it is not there: a name another process took is
  // passed over, as mkdtemp would.
  std::random_device entropy;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / (std::string(prefix) + std::to_string((std::uint64_t{entropy()} << 32) | entropy()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no fresh directory under " + base.string());
}

TempDir::~TempDir() {
  // With an error_code a failed removal does not throw, which in a destructor would end the test
  // program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Sink::Sink() {
#ifdef _WIN32
  // Its tmpfile() picks names that processes running at once share, and then fails.
  std::random_device entropy;
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100 && file_ == nullptr; ++attempt) {
    const std::filesystem::path name =
        dir / ("folvex-sink-" + std::to_string((std::uint64_t{entropy()} << 32) | entropy()));
    // The x makes the open fail when the name is taken, and the loop then draws another.
    file_ = std::fopen(name.string().c_str(), "w+bxTD");  // removed when closed
  }
#else
  file_ = std::tmpfile();
#endif
  if (file_ == nullptr) {
    throw std::runtime_error("no temporary file for a sink");
  }
}

Sink::~Sink() {
  std::fclose(file_);
}

Bytes Sink::contents() const {
  // The flush brings out what still sits in the stream's buffer. Reading then runs to the end of
  // the file, so later writes go on after what is there.
  std::fflush(file_);
  std::rewind(file_);
  Bytes out;
  for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) {
    out.push_back(static_cast<std::uint8_t>(c));
  }
  return out;
}

std::string Sink::text() const {
  const Bytes b = contents();
  return std::string(b.begin(), b.end());
}

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  std::FILE* f = std::fopen(path.string().c_str(), mode);
  if (f == nullptr) {
    throw std::runtime_error("cannot open " + path.string());
  }
  return f;
}

void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::FILE* f = openFile(path, "wb");
  // fwrite must not see the null data() of an empty span.
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the stream is closed after a failed write too; buffered bytes may
  // fail to reach the file only here.
  if (std::fclose(f) != 0 || !written) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

const char* readingName(FileReading how) {
  return how == FileReading::kMapped ? "mapped" : "read";
}

DviReader openReader(const std::filesystem::path& path, FileReading how, std::size_t block) {
  std::unique_ptr<InputSource> source =
      openFileInput(path.string(), {block, how == FileReading::kMapped ? block : 0});
  if (!source) {
    throw std::runtime_error("cannot open " + path.string());
  }
  DviReader reader(std::move(source));
  reader.holdWhole();
  // Throws on either mismatch: nothing in memory though a mapping was asked for, or something in
  // memory though plain reads were.
  if (reader.inMemory().empty() != (how == FileReading::kRead)) {
    throw std::runtime_error("not read as asked: " + path.string());
  }
  return reader;
}

void ageFile(const std::filesystem::path& path) {
  std::filesystem::last_write_time(path,
                                   std::filesystem::last_write_time(path) - std::chrono::hours(1));
}

void waitPastTheLastStatusChange(const std::filesystem::path& path) {
  const std::optional<int> fd = os::openInput(path.string());
  if (!fd) {
    throw std::runtime_error("cannot open " + path.string());
  }
  const std::optional<os::FileStatus> status = os::statusOf(*fd);
  // Closed before the status is looked at, so that the early return leaves no descriptor open.
  os::closeFile(*fd);
  constexpr std::int64_t kSecond = 1000000000;
  // A time of whole seconds: nanosecond times are that only once in a billion.
  if (!status || status->changed % kSecond != 0) {
    return;
  }
  // A change stamped 7000000000 ns is in second 7, so the wait lasts until the clock reads 8.
  while (std::time(nullptr) <= status->changed / kSecond) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace folvex::test
