// DviReader over memory, over a file read with read(), and over a mapping of the file. The
// file-backed readers hold one block (or one window of the mapping) at a time, here a tiny one,
// so reads that straddle a block, backward scans and bulk copies get their own files laid out
// around the block boundaries.

#include "dvi_in/dvi_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "cli/report.hpp"
#include "dvi_in/dvi_format.hpp"
#include "support/dvi_builder.hpp"
#include "support/test_files.hpp"

namespace folvex::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr const char* kEof = "! unexpected eof on DVI file";
// Small enough that every read kind meets a boundary often; above the nine bytes of a prefix.
constexpr std::int64_t kBlock = 64;

std::size_t at(std::int64_t pos) {
  return static_cast<std::size_t>(pos);
}

enum class Backing { kMemory, kFile, kMapped };

std::string backingName(const ::testing::TestParamInfo<Backing>& info) {
  switch (info.param) {
    case Backing::kMemory:
      return "Memory";
    case Backing::kFile:
      return "File";
    case Backing::kMapped:
      break;
  }
  return "Mapped";
}

// A reader over the given bytes, from memory or through a file opened as the program opens
// its input; the file lives as long as the reader.
class Source {
 public:
  Source(Backing backing, const Bytes& bytes) {
    if (backing == Backing::kMemory) {
      reader_ = std::make_unique<DviReader>(bytes);
      return;
    }
    file_.emplace(bytes);
    const std::size_t window = backing == Backing::kMapped ? at(kBlock) : 0;
    reader_ =
        std::make_unique<DviReader>(openFileInput(file_->path().string(), {at(kBlock), window}));
    reader_->holdWhole();
    // An empty file has nothing to map.
    EXPECT_EQ(!reader_->inMemory().empty(), backing == Backing::kMapped && !bytes.empty());
  }
  DviReader& reader() { return *reader_; }
  const std::filesystem::path& path() const { return file_->path(); }

 private:
  std::optional<TempFile> file_;
  std::unique_ptr<DviReader> reader_;
};

// Filler that never holds the trailer bytes 2 and 223, so a pattern placed in it is the only one.
Bytes filler(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) {
    auto b = static_cast<std::uint8_t>((i * 37 + i / 256 + 11) & 0xFF);
    bytes[i] = (b == 2 || b == 223) ? std::uint8_t{0x55} : b;
  }
  return bytes;
}

auto throwsEof() {
  return ThrowsMessage<FatalError>(StrEq(kEof));
}

class DviReaderTest : public ::testing::TestWithParam<Backing> {};

INSTANTIATE_TEST_SUITE_P(Backings, DviReaderTest,
                         ::testing::Values(Backing::kMemory, Backing::kFile, Backing::kMapped),
                         backingName);

struct ReadCase {
  const char* name;
  Bytes bytes;
  std::function<std::int64_t(DviReader&)> read;
  std::int64_t value = 0;
  std::int64_t positionAfter = 0;
  const char* message = nullptr;  // set: the read ends the run with it
};

TEST_P(DviReaderTest, ReadsIntegersAndReportsEofAtTheEnd) {
  const Bytes shortDef = fontDefBytes(1, 0, "cmr10", 0, kTenPoints, kTenPoints);
  Bytes offsetDef = {7, 7, 7};
  offsetDef.insert(offsetDef.end(), shortDef.begin(), shortDef.end());
  const Bytes widestDef =
      fontDefBytes(1, 9, std::string(255, 'n'), 0, kTenPoints, kTenPoints, std::string(255, 'a'));
  ASSERT_EQ(widestDef.size(), 526u);

  const std::vector<ReadCase> cases = {
      {"readSigned4 FF FF FF FF",
       {0xFF, 0xFF, 0xFF, 0xFF},
       [](DviReader& r) { return r.readSigned4(); },
       -1,
       4},
      {"readSigned4 80 00 00 00",
       {0x80, 0x00, 0x00, 0x00},
       [](DviReader& r) { return r.readSigned4(); },
       std::numeric_limits<std::int32_t>::min(),
       4},
      {"readSigned4 00 00 FF FF",
       {0x00, 0x00, 0xFF, 0xFF},
       [](DviReader& r) { return r.readSigned4(); },
       65535,
       4},
      {"readSigned4 FF FF 00 00",
       {0xFF, 0xFF, 0x00, 0x00},
       [](DviReader& r) { return r.readSigned4(); },
       -65536,
       4},
      {"readSigned4 01 83 92 C0",
       {0x01, 0x83, 0x92, 0xC0},
       [](DviReader& r) { return r.readSigned4(); },
       25400000,
       4},
      {"readSigned4 from a position",
       {0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF},
       [](DviReader& r) {
         r.seekInput(1);
         return r.readSigned4();
       },
       std::numeric_limits<std::int32_t>::max(),
       5},
      {"readUnsigned2 FF FF",
       {0xFF, 0xFF},
       [](DviReader& r) { return r.readUnsigned2(); },
       65535,
       2},
      {"readUnsigned2 80 00 carries no sign",
       {0x80, 0x00},
       [](DviReader& r) { return r.readUnsigned2(); },
       32768,
       2},
      {"readByte FF", {0xFF}, [](DviReader& r) { return r.readByte(); }, 255, 1},
      {"byteAt length - 1", {1, 2, 3, 0xC8}, [](DviReader& r) { return r.byteAt(3); }, 0xC8, 4},
      {"byteAt length", {1, 2, 3, 0xC8}, [](DviReader& r) { return r.byteAt(4); }, 0, 0, kEof},
      {"byteAt beyond the length",
       {1, 2, 3, 0xC8},
       [](DviReader& r) { return r.byteAt(1000); },
       0,
       0,
       kEof},
      {"byteAt -1", {1, 2, 3, 0xC8}, [](DviReader& r) { return r.byteAt(-1); }, 0, 0, kEof},
      {"readSigned4 from -2, over position 0",
       {1, 2, 3, 0xC8},
       [](DviReader& r) {
         r.seekInput(-2);
         return r.readSigned4();
       },
       0,
       0,
       kEof},
      {"readUnsigned2 from -1",
       {1, 2, 3, 0xC8},
       [](DviReader& r) {
         r.seekInput(-1);
         return r.readUnsigned2();
       },
       0,
       0,
       kEof},
      {"buffered at -1",
       {1, 2, 3, 0xC8},
       [](DviReader& r) {
         r.seekInput(-1);
         return static_cast<std::int64_t>(r.buffered().size());
       },
       0,
       0,
       kEof},
      {"fontDefLength of a definition before the start",
       offsetDef,
       [](DviReader& r) { return r.fontDefLength(-20); },
       0,
       0,
       kEof},
      {"readByte of an empty file", {}, [](DviReader& r) { return r.readByte(); }, 0, 0, kEof},
      {"readSigned4 with three bytes left",
       {1, 2, 3, 4, 5},
       [](DviReader& r) {
         r.seekInput(2);
         return r.readSigned4();
       },
       0,
       0,
       kEof},
      {"readUnsigned2 with one byte left",
       {1, 2, 3},
       [](DviReader& r) {
         r.seekInput(2);
         return r.readUnsigned2();
       },
       0,
       0,
       kEof},
      {"fontDefLength a = 0, l = 5",
       offsetDef,
       [](DviReader& r) { return r.fontDefLength(3); },
       21,
       3 + 16},
      {"fontDefLength a = 255, l = 255",
       widestDef,
       [](DviReader& r) { return r.fontDefLength(0); },
       526,
       16},
      {"fontDefLength of a definition cut before l",
       Bytes(offsetDef.begin(), offsetDef.begin() + 3 + 15),
       [](DviReader& r) { return r.fontDefLength(3); },
       0,
       0,
       kEof},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Source source(GetParam(), c.bytes);
    DviReader& in = source.reader();
    EXPECT_EQ(in.inputLength(), static_cast<std::int64_t>(c.bytes.size()));
    if (c.message != nullptr) {
      EXPECT_THAT([&] { c.read(in); }, ThrowsMessage<FatalError>(StrEq(c.message)));
      continue;
    }
    EXPECT_EQ(c.read(in), c.value);
    EXPECT_EQ(in.position(), c.positionAfter);
  }
}

TEST_P(DviReaderTest, ReadBytesAtTakesTheNineBytesFromItsPosition) {
  const std::string text = "xlandscapeABCDEFGHIJ";
  Source source(GetParam(), Bytes(text.begin(), text.end()));
  DviReader& in = source.reader();
  const auto read = [&in](std::int64_t pos) {
    const SpecialPrefix prefix = in.readBytesAt(pos);
    return std::string(prefix.begin(), prefix.end());
  };

  EXPECT_EQ(read(1), "landscape");
  EXPECT_EQ(in.position(), 10);
  EXPECT_EQ(read(10), "ABCDEFGHI");
  EXPECT_EQ(in.position(), 19);
  EXPECT_EQ(in.readByte(), 'J');
  EXPECT_EQ(read(11), "BCDEFGHIJ");  // the last nine bytes of the file
  EXPECT_THAT([&] { in.readBytesAt(12); }, throwsEof());
  EXPECT_THAT([&] { in.readBytesAt(-1); }, throwsEof());
}

// Every read that crosses a block boundary must join the bytes of both blocks, whatever block
// the buffer held before.
TEST_P(DviReaderTest, ReadsAcrossTheBlockBoundary) {
  const Bytes bytes = filler(at(2 * kBlock + 1000));
  Source source(GetParam(), bytes);
  DviReader& in = source.reader();

  for (std::int64_t pos = kBlock - 3; pos <= kBlock; ++pos) {
    SCOPED_TRACE("readSigned4 at " + std::to_string(pos));
    in.seekInput(pos);
    EXPECT_EQ(in.readSigned4(), readSigned(bytes, at(pos), 4));
    EXPECT_EQ(in.position(), pos + 4);
  }
  in.byteAt(0);  // the first block is buffered again
  in.seekInput(kBlock - 1);
  EXPECT_EQ(in.readUnsigned2(), static_cast<int>(readUnsigned(bytes, at(kBlock - 1), 2)));

  for (std::int64_t pos = kBlock - 9; pos <= kBlock; ++pos) {
    SCOPED_TRACE("readBytesAt " + std::to_string(pos));
    in.byteAt(kBlock + 1);  // the second block is buffered
    EXPECT_THAT(in.readBytesAt(pos),
                ElementsAreArray(bytes.begin() + pos, bytes.begin() + pos + 9));
    EXPECT_EQ(in.position(), pos + 9);
  }

  // a at the last byte of the first block, l at the first byte of the second.
  EXPECT_EQ(in.fontDefLength(kBlock - 15), bytes[at(kBlock - 1)] + bytes[at(kBlock)] + 16);

  // Backwards one byte at a time, then jumps between far blocks.
  for (std::int64_t pos = kBlock + 3; pos >= kBlock - 3; --pos) {
    EXPECT_EQ(in.byteAt(pos), bytes[at(pos)]) << "byteAt " << pos;
  }
  for (const std::int64_t pos : {2 * kBlock + 999,
                                 std::int64_t{3},
                                 kBlock,
                                 kBlock - 1,
                                 2 * kBlock,
                                 2 * kBlock - 1,
                                 std::int64_t{0}}) {
    EXPECT_EQ(in.byteAt(pos), bytes[at(pos)]) << "byteAt " << pos;
  }
  EXPECT_THAT([&] { in.byteAt(2 * kBlock + 1000); }, throwsEof());
}

// A file that ends exactly at a block boundary has no partial block to refill from.
TEST_P(DviReaderTest, ReportsEofExactlyAtTheEndOfAWholeNumberOfBlocks) {
  for (const std::int64_t length : {kBlock, 2 * kBlock}) {
    SCOPED_TRACE("length " + std::to_string(length));
    const Bytes bytes = filler(at(length));
    Source source(GetParam(), bytes);
    DviReader& in = source.reader();
    EXPECT_EQ(in.inputLength(), length);

    EXPECT_EQ(in.byteAt(length - 1), bytes[at(length - 1)]);
    EXPECT_THAT([&] { in.byteAt(length); }, throwsEof());

    in.seekInput(length - 4);
    EXPECT_EQ(in.readSigned4(), readSigned(bytes, at(length - 4), 4));
    EXPECT_THAT([&] { in.readByte(); }, throwsEof());

    in.seekInput(length - 3);
    EXPECT_THAT([&] { in.readSigned4(); }, throwsEof());

    in.seekInput(length - 2);
    EXPECT_EQ(in.readByte(), bytes[at(length - 2)]);
    EXPECT_EQ(in.readByte(), bytes[at(length - 1)]);
    EXPECT_THAT([&] { in.readByte(); }, throwsEof());

    in.seekInput(length);
    EXPECT_THAT([&] { in.buffered(); }, throwsEof());
  }
}

// A bulk copy takes what buffered() offers, a part of it at a time, and skips over it.
TEST_P(DviReaderTest, BufferedAndSkipCopyTheFileAcrossBlocks) {
  const std::int64_t length = 2 * kBlock + 1000;
  const Bytes bytes = filler(at(length));
  for (const std::size_t take : {std::size_t{1000}, at(kBlock), std::size_t{3}}) {
    SCOPED_TRACE("taking at most " + std::to_string(take));
    Source source(GetParam(), bytes);
    DviReader& in = source.reader();
    const std::int64_t start = take == 3 ? kBlock - 7 : 0;
    const std::int64_t end = take == 3 ? kBlock + 7 : length;
    in.seekInput(start);
    Bytes copied;
    while (in.position() < end) {
      const std::span<const std::uint8_t> span = in.buffered();
      ASSERT_FALSE(span.empty());
      ASSERT_LE(in.position() + static_cast<std::int64_t>(span.size()), length);
      const std::size_t n = std::min({take, span.size(), at(end - in.position())});
      copied.insert(copied.end(), span.begin(), span.begin() + static_cast<std::ptrdiff_t>(n));
      in.skip(n);
    }
    EXPECT_EQ(copied, Bytes(bytes.begin() + start, bytes.begin() + end));
    if (end == length) {
      EXPECT_THAT([&] { in.buffered(); }, throwsEof());
    } else {
      EXPECT_EQ(in.readByte(), bytes[at(end)]);  // sequential reads go on where the copy ended
    }
  }
}

// A file cut short after it was opened: the reader goes on with what is left and reports eof
// where the file ends now, also through a mapping, which must not touch a page the file has
// lost (that would raise SIGBUS). The length found at opening stays the input's length.
TEST(FileReaders, AFileCutShortAfterOpeningEndsWhereItNowEnds) {
  if (!kFilesChangeWhileOpen) {
    GTEST_SKIP() << "files open here cannot be cut or grown";
  }
  // Several pages of memory, so that the mapping has whole pages past the new end.
  constexpr std::int64_t kLength = 4 * 4096 + 100;
  constexpr std::int64_t kCut = 4096 + 5;
  const Bytes bytes = filler(at(kLength));
  static constexpr std::uint8_t kMark[] = {kDviId, kTrailerFill, kTrailerFill};
  static constexpr std::uint8_t kId[] = {kDviId};
  for (const FileReading how : kFileReadings) {
    SCOPED_TRACE(readingName(how));
    const TempFile file(bytes);
    DviReader in = openReader(file.path(), how, at(kBlock));
    EXPECT_EQ(in.byteAt(1), bytes[1]);  // the first block is buffered before the cut
    std::filesystem::resize_file(file.path(), at(kCut));

    EXPECT_EQ(in.inputLength(), kLength);
    EXPECT_THAT([&] { in.byteAt(3 * 4096); }, throwsEof());
    EXPECT_THAT([&] { in.byteAt(kLength - 1); }, throwsEof());
    EXPECT_THAT([&] { in.byteAt(kCut); }, throwsEof());
    EXPECT_EQ(in.byteAt(kCut - 1), bytes[at(kCut - 1)]);
    in.seekInput(kCut - 4);
    EXPECT_EQ(in.readSigned4(), readSigned(bytes, at(kCut - 4), 4));
    in.seekInput(kCut - 3);
    EXPECT_THAT([&] { in.readSigned4(); }, throwsEof());
    in.seekInput(kCut);
    EXPECT_THAT([&] { in.buffered(); }, throwsEof());
    EXPECT_THAT([&] { in.readBytesAt(kCut - 8); }, throwsEof());
    EXPECT_EQ(in.byteAt(0), bytes[0]);
    EXPECT_EQ(in.findLast(kId, std::span(kMark).subspan(1), 1, kLength - 3), -1);
  }
}

// Writes bytes over the file at path from pos on, through a handle of its own.
void overwrite(const std::filesystem::path& path, std::int64_t pos,
               std::span<const std::uint8_t> bytes) {
  std::FILE* f = openFile(path, "r+b");
  ASSERT_EQ(std::fseek(f, static_cast<long>(pos), SEEK_SET), 0);
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  EXPECT_EQ(std::fclose(f), 0);
}

// The input's status is noted when it is opened and compared after the last read: a change of
// the file in between ends the run, whether or not it touched a byte that was read, or even left
// the same bytes behind; a file that was only read as well passes.
TEST(FileReaders, AChangeOfTheFileAfterItWasOpenedIsSeen) {
  namespace fs = std::filesystem;
  const Bytes bytes = filler(3 * 4096 + 10);
  const std::int64_t length = static_cast<std::int64_t>(bytes.size());
  struct Case {
    const char* name;
    bool seen;
    bool cutsOrRenames;  // what Windows refuses for a file open elsewhere
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"nothing", false, false, [](const fs::path&) {}},
      {"read through another handle",
       false,
       false,
       [&](const fs::path& p) { EXPECT_EQ(readFile(p), bytes); }},
      {"the same bytes written again",
       true,
       false,
       [&](const fs::path& p) { overwrite(p, 4096, std::span(bytes).subspan(4096, 10)); }},
      {"one byte written past what was read",
       true,
       false,
       [&](const fs::path& p) { overwrite(p, length - 1, Bytes{0}); }},
      {"its contents written, its modification time put back",
       true,
       false,
       [&](const fs::path& p) {
         const fs::file_time_type before = fs::last_write_time(p);
         overwrite(p, 5, Bytes{0});
         fs::last_write_time(p, before);
       }},
      {"cut by its last byte",
       true,
       true,
       [&](const fs::path& p) { fs::resize_file(p, bytes.size() - 1); }},
      {"grown by a byte",
       true,
       true,
       [&](const fs::path& p) { fs::resize_file(p, bytes.size() + 1); }},
      {"cut, then written back as it was",
       true,
       true,
       [&](const fs::path& p) {
         fs::resize_file(p, 100);
         overwrite(p, 100, std::span(bytes).subspan(100));
         EXPECT_EQ(readFile(p), bytes);
       }},
      {"another file renamed over its name",
       true,
       true,
       [&](const fs::path& p) {
         writeFile(p.string() + ".new", bytes);
         fs::rename(p.string() + ".new", p);
       }},
      {"its name removed", true, true, [](const fs::path& p) { fs::remove(p); }},
  };
  // Every file opened first, and all changed after, so that a build of whole-second times
  // waits for the next second once only.
  struct Opened {
    const Case* c;
    FileReading how;
    std::unique_ptr<TempFile> file;
    std::optional<DviReader> in;
  };
  std::vector<Opened> opened;
  for (const Case& c : cases) {
    for (const FileReading how : kFileReadings) {
      if (c.cutsOrRenames && !kFilesChangeWhileOpen) {
        continue;
      }
      Opened& o = opened.emplace_back(Opened{&c, how, std::make_unique<TempFile>(bytes), {}});
      ageFile(o.file->path());
      o.in.emplace(openReader(o.file->path(), how, at(kBlock)));
    }
  }
  for (const Opened& o : opened) {
    waitPastTheLastStatusChange(o.file->path());
  }
  for (Opened& o : opened) {
    SCOPED_TRACE(std::string(o.c->name) + ", " + readingName(o.how));
    DviReader& in = *o.in;
    EXPECT_EQ(in.byteAt(4096 + 3), bytes[4096 + 3]);
    EXPECT_NO_THROW(in.checkUnchanged());
    o.c->change(o.file->path());
    if (o.c->seen) {
      EXPECT_THAT([&] { in.checkUnchanged(); },
                  ThrowsMessage<FatalError>(StrEq("! input file changed during the run")));
    } else {
      EXPECT_NO_THROW(in.checkUnchanged());
    }
    EXPECT_NO_THROW(in.checkNothingLost());  // no page was lost under the reader
  }
  EXPECT_NO_THROW(DviReader(bytes).checkUnchanged());  // memory never changes
}

// The whole input at once, for a walk in a second thread: there when the input is in memory or
// mapped, as far as the file reaches now; never when it is read a block at a time. A file is
// mapped only once the reader is told that its end has passed the checks: before, a refusal
// costs no more than the blocks it read.
TEST(FileReaders, WholeInputIsThereWhenAllOfItIsInMemory) {
  if (!kFilesChangeWhileOpen) {
    GTEST_SKIP() << "files open here cannot be cut or grown";
  }
  const Bytes bytes = filler(3 * 4096 + 10);
  const DviReader memory(bytes);
  EXPECT_EQ(Bytes(memory.inMemory().begin(), memory.inMemory().end()), bytes);
  const TempFile file(bytes);
  EXPECT_TRUE(openReader(file.path(), FileReading::kRead, at(kBlock)).inMemory().empty());

  DviReader mapped(openFileInput(file.path().string(), {at(kBlock), at(kBlock)}));
  EXPECT_EQ(mapped.byteAt(4096), bytes[4096]);
  EXPECT_TRUE(mapped.inMemory().empty());
  mapped.holdWhole();
  const std::span<const std::uint8_t> whole = mapped.inMemory();
  EXPECT_EQ(Bytes(whole.begin(), whole.end()), bytes);
  EXPECT_EQ(mapped.byteAt(4096), bytes[4096]);
  std::filesystem::resize_file(file.path(), 4096 + 1);
  EXPECT_EQ(mapped.inMemory().size(), 4096u + 1);
}

// A mapped file cut short while the window the reader holds still spans the lost pages: the
// first touch of one must not end the process with SIGBUS. The lost bytes read as zeros, and
// the reader reports eof at its next look at the file.
TEST(MappedReader, APageLostUnderTheWindowReadsAsZeroAndThenEof) {
#if FOLVEX_EMULATED && defined(__s390x__)
  GTEST_SKIP() << "qemu-s390x hands the SIGBUS handler a wrong fault address";
#endif
  if (!kFilesChangeWhileOpen) {
    GTEST_SKIP() << "files open here cannot be cut or grown";
  }
  constexpr std::int64_t kLength = 4 * 4096 + 100;
  const Bytes bytes = filler(at(kLength));
  const TempFile file(bytes);
  DviReader in(openFileInput(file.path().string(), {at(kBlock), at(kLength)}));
  in.holdWhole();
  ASSERT_FALSE(in.inMemory().empty());
  EXPECT_EQ(in.byteAt(2 * 4096), bytes[2 * 4096]);  // the window holds the whole file
  std::filesystem::resize_file(file.path(), 100);

  EXPECT_EQ(in.byteAt(3 * 4096 + 7), 0);
  EXPECT_THAT([&] { in.buffered(); }, throwsEof());
  EXPECT_THAT([&] { in.byteAt(kLength + 5); }, throwsEof());
  EXPECT_THAT([&] { in.byteAt(10); }, throwsEof());
}

// A file large enough that two threads fill in its mapping, half each: every byte is there, on
// both sides of the halves' edge, and a cut still reads as zeros and then eof.
TEST(MappedReader, ALargeFileIsReadWholeAndACutOfItEndsInEof) {
#if FOLVEX_EMULATED && defined(__s390x__)
  GTEST_SKIP() << "qemu-s390x hands the SIGBUS handler a wrong fault address";
#endif
  if (!kFilesChangeWhileOpen) {
    GTEST_SKIP() << "files open here cannot be cut or grown";
  }
  constexpr std::int64_t kLength = (std::int64_t{17} << 20) + 4096 + 7;
  const Bytes bytes = filler(at(kLength));
  const TempFile file(bytes);
  DviReader in(openFileInput(file.path().string()));
  in.holdWhole();
  const std::span<const std::uint8_t> whole = in.inMemory();
  ASSERT_EQ(whole.size(), bytes.size());
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), bytes.begin()));
  const std::int64_t half = kLength / 2 / 4096 * 4096;
  for (const std::int64_t pos : {std::int64_t{0}, half - 1, half, half + 1, kLength - 1}) {
    EXPECT_EQ(in.byteAt(pos), bytes[at(pos)]) << "at " << pos;
  }
  EXPECT_THAT([&] { in.byteAt(kLength); }, throwsEof());

  EXPECT_EQ(in.byteAt(half + 9), bytes[at(half + 9)]);  // its window holds the halves' edge
  std::filesystem::resize_file(file.path(), at(half + 10));
  EXPECT_EQ(in.byteAt(half + 9), bytes[at(half + 9)]);
  // A page the file has lost, in the window held since before the cut.
  EXPECT_EQ(in.byteAt(half + 3 * 4096), 0);
  EXPECT_THAT([&] { in.buffered(); }, throwsEof());
  EXPECT_THAT([&] { in.byteAt(10); }, throwsEof());
}

struct FindCase {
  const char* name;
  std::int64_t length;
  std::vector<std::int64_t> patterns;  // where 2 223 223 is placed
  std::int64_t lo;
  std::int64_t hi;  // -1: length - 3, as the trailer search asks
  std::int64_t expected;
  std::vector<std::int64_t> partial = {};  // where only 2 223 stands, followed by other bytes
};

TEST_P(DviReaderTest, FindLastScansBackwardsAcrossBlocks) {
  constexpr std::int64_t kTwo = 2 * kBlock;
  constexpr std::int64_t kOdd = 2 * kBlock + 1000;
  constexpr std::int64_t kThree = 3 * kBlock + 7;
  // Scanning back from the end, a window ends where the one after it began, less two bytes.
  constexpr std::int64_t kOddEdge = kOdd - kBlock;
  constexpr std::int64_t kThreeSecondEdge = kThree - 2 * kBlock + 2;
  const std::vector<FindCase> cases = {
      {"straddling the block boundary from its last byte", kTwo, {kBlock - 1}, 1, -1, kBlock - 1},
      {"straddling the block boundary from one before", kTwo, {kBlock - 2}, 1, -1, kBlock - 2},
      {"ending at the block boundary", kTwo, {kBlock - 3}, 1, -1, kBlock - 3},
      {"starting at the block boundary", kTwo, {kBlock}, 1, -1, kBlock},
      {"the last of two", kTwo, {10, kBlock - 1}, 1, -1, kBlock - 1},
      {"the last of two in one block", kTwo, {kBlock + 10, kBlock + 20}, 1, -1, kBlock + 20},
      {"an earlier one when hi excludes the later", kTwo, {10, kBlock + 20}, 1, kBlock, 10},
      {"none when the only one starts after hi", kTwo, {kBlock - 1}, 1, kBlock - 2, -1},
      {"none", kTwo, {}, 1, -1, -1},
      {"none at 0 when the scan starts at 1", kTwo, {0}, 1, -1, -1},
      {"at lo", kTwo, {5}, 5, -1, 5},
      {"none below lo", kTwo, {5}, 6, -1, -1},
      {"the very end", kTwo, {kTwo - 3}, 1, -1, kTwo - 3},
      {"none for a pattern cut by the end", kTwo, {}, 1, -1, -1, {kTwo - 2}},
      {"past a partial one at the boundary", kTwo, {50}, 1, -1, 50, {kBlock - 1}},
      {"straddling a window edge from edge - 1", kOdd, {kOddEdge - 1}, 1, -1, kOddEdge - 1},
      {"straddling a window edge from edge - 2", kOdd, {kOddEdge - 2}, 1, -1, kOddEdge - 2},
      {"across the block boundary inside a window", kOdd, {kBlock - 1}, 1, -1, kBlock - 1},
      {"two windows back", kThree, {kThreeSecondEdge - 1}, 1, -1, kThreeSecondEdge - 1},
      {"in the first block of three", kThree, {1}, 1, -1, 1},
  };
  static constexpr std::uint8_t kMark[] = {kDviId, kTrailerFill, kTrailerFill};
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = filler(at(c.length));
    for (const std::int64_t pos : c.patterns) {
      std::copy(std::begin(kMark), std::end(kMark), bytes.begin() + pos);
    }
    for (const std::int64_t pos : c.partial) {
      bytes[at(pos)] = kDviId;
      bytes[at(pos + 1)] = kTrailerFill;
    }
    Source source(GetParam(), bytes);
    DviReader& in = source.reader();
    EXPECT_EQ(in.findLast(std::span(kMark).first(1),
                          std::span(kMark).subspan(1),
                          c.lo,
                          c.hi < 0 ? c.length - 3 : c.hi),
              c.expected);
    // The scan leaves the buffer somewhere in the file; reads must not depend on where.
    for (const std::int64_t pos : {std::int64_t{0}, kBlock - 1, kBlock, c.length - 1}) {
      EXPECT_EQ(in.byteAt(pos), bytes[at(pos)]) << "byteAt " << pos;
    }
  }
}

// After a candidate fails, the one a byte before it must still be tried: where the bytes after
// the first are alike, that is where the match is.
TEST_P(DviReaderTest, FindLastTriesTheCandidateRightBeforeAFailedOne) {
  static constexpr std::uint8_t kFirst[] = {1};
  static constexpr std::uint8_t kRest[] = {7, 7};
  for (const std::int64_t pos : {std::int64_t{10}, kBlock - 2, kBlock - 1}) {
    SCOPED_TRACE("1 7 7 at " + std::to_string(pos));
    Bytes bytes(at(2 * kBlock), 0);
    bytes[at(pos)] = 1;
    bytes[at(pos + 1)] = 7;
    bytes[at(pos + 2)] = 7;
    Source source(GetParam(), bytes);
    EXPECT_EQ(source.reader().findLast(kFirst, kRest, 1, 2 * kBlock - 3), pos);
  }
}

// The trailer search takes either identifier: the last candidate of either first byte wins, and a
// failed candidate of one kind leaves the other kind's candidates below it to be tried.
TEST_P(DviReaderTest, FindLastTakesEitherFirstByte) {
  constexpr std::int64_t kLength = 3 * kBlock + 7;
  struct Placed {
    std::int64_t pos;
    std::vector<std::uint8_t> bytes;
  };
  struct Case {
    const char* name;
    std::vector<Placed> placed;
    std::int64_t expected;
  };
  const std::vector<std::uint8_t> two = {2, 223, 223};
  const std::vector<std::uint8_t> three = {3, 223, 223};
  const std::vector<Case> cases = {
      {"a 3 after a 2", {{20, two}, {100, three}}, 100},
      {"a 2 after a 3", {{20, three}, {100, two}}, 100},
      {"a 3 alone, across a block boundary", {{kBlock - 1, three}}, kBlock - 1},
      {"a 2 below 3s that fail", {{10, two}, {90, {3, 223, 0}}, {150, {3, 0, 223}}}, 10},
      {"a 3 below 2s that fail", {{10, three}, {90, {2, 223, 0}}, {150, {2, 7, 223}}}, 10},
      {"a 3 right before a failed 2", {{40, {3, 2, 223, 223}}}, 41},
      {"a 2 right before a failed 3", {{40, {2, 3, 223, 0}}}, -1},
      {"neither", {{40, {3, 223, 4}}, {41, {2, 223}}}, -1},
      {"another first byte", {{40, {4, 223, 223}}}, -1},
  };
  static constexpr std::uint8_t kFirsts[] = {2, 3};
  static constexpr std::uint8_t kRest[] = {223, 223};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = filler(at(kLength));
    std::replace(bytes.begin(), bytes.end(), std::uint8_t{3}, std::uint8_t{0x56});
    for (const Placed& p : c.placed) {
      std::copy(p.bytes.begin(), p.bytes.end(), bytes.begin() + p.pos);
    }
    Source source(GetParam(), bytes);
    EXPECT_EQ(source.reader().findLast(kFirsts, kRest, 1, kLength - 3), c.expected);
  }
}

// Walks a page holding every command of fixed length, at every width, by commandLength alone.
// The walk must land on each command the builder wrote and stop at the eop.
TEST(CommandLengthTest, WalksAPageOfEveryFixedLengthCommandToItsEop) {
  DviBuilder b;
  b.preamble().bop({1});
  std::vector<std::size_t> starts;
  const auto next = [&]() -> DviBuilder& {
    starts.push_back(b.size());
    return b;
  };
  for (int c = 0; c < 128; ++c) {
    next().setChars(std::string(1, static_cast<char>(c)));
  }
  for (int width = 1; width <= 4; ++width) {
    next().setChar(width, -1);
    next().put(width, 1);
    next().right(width, -1);
    next().down(width, 1);
  }
  for (int width = 0; width <= 4; ++width) {
    next().w(width, -1);
    next().x(width, 1);
    next().y(width, -1);
    next().z(width, 1);
  }
  for (int width = 2; width <= 4; ++width) {
    next().fntCmd(width, 1);
  }
  next().setRule(-1, 1);
  next().putRule(1, -1);
  next().nop();
  next().push();
  next().pop();
  const std::size_t eopAt = b.size();
  b.eop();
  const DviFixture f = b.finish();

  DviReader in(f.bytes());
  std::int64_t t = static_cast<std::int64_t>(f.bopAt(1)) + kBopLength;
  std::vector<std::size_t> visited;
  std::set<int> opcodes;
  for (int c = in.byteAt(t); commandLength[static_cast<std::size_t>(c)] > 0; c = in.byteAt(t)) {
    visited.push_back(at(t));
    opcodes.insert(c);
    t += commandLength[static_cast<std::size_t>(c)];
  }
  EXPECT_EQ(visited, starts);
  EXPECT_EQ(at(t), eopAt);

  // Every opcode the table gives a length was on the page: the others all stop a walk.
  std::set<int> fixed;
  for (int c = 0; c < 256; ++c) {
    if (commandLength[static_cast<std::size_t>(c)] > 0) {
      fixed.insert(c);
    }
  }
  EXPECT_EQ(opcodes, fixed);
}

}  // namespace
}  // namespace folvex::test
