#include "dvi_out/dvi_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/report.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "os/files.hpp"
#include "support/bytes.hpp"
#include "support/dvi_builder.hpp"
#include "support/test_files.hpp"

namespace folvex {
namespace {

using test::Bytes;
using test::DviBuilder;
using test::openFile;
using test::readSigned;
using test::Sink;
using test::slice;
using test::TempFile;
using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The generator restarts from the same seed on each call, so results repeat from run to run, and a
// shorter result is a prefix of a longer one: the bytes for n = 10 are the first ten of those for
// n = 20.
Bytes pseudoRandomBytes(std::size_t n) {
  std::mt19937 gen(12345);
  Bytes out(n);
  for (auto& b : out) {
    b = static_cast<std::uint8_t>(gen());
  }
  return out;
}

TEST(DviWriter, WritesIntegersBigEndian) {
  struct Case {
    const char* what;
    // A pointer to member lets the two-byte and four-byte writes share one table and one loop.
    void (DviWriter::*write)(std::int32_t);
    std::int32_t value;
    Bytes expected;
  };
  // Negative values come out in two's complement, and a pair keeps just the low 16 bits: 300 is
  // 0x012C and gives 01 2C, while 0x12345 loses its leading 1 and gives 23 45. That is why -1 and
  // 65535 give the same pair.
  const Case cases[] = {
      {"pair 300", &DviWriter::writePair, 300, {0x01, 0x2C}},
      {"pair -1", &DviWriter::writePair, -1, {0xFF, 0xFF}},
      {"pair drops the high bits", &DviWriter::writePair, 0x12345, {0x23, 0x45}},
      {"pair 65535", &DviWriter::writePair, 65535, {0xFF, 0xFF}},
      {"quad -1", &DviWriter::writeQuad, -1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"quad 258", &DviWriter::writeQuad, 258, {0x00, 0x00, 0x01, 0x02}},
      {"quad lowest",
       &DviWriter::writeQuad,
       std::numeric_limits<std::int32_t>::min(),
       {0x80, 0, 0, 0}},
      {"quad -2", &DviWriter::writeQuad, -2, {0xFF, 0xFF, 0xFF, 0xFE}},
      {"quad highest",
       &DviWriter::writeQuad,
       std::numeric_limits<std::int32_t>::max(),
       {0x7F, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sink sink;
    DviWriter out(sink.file(), false);
    (out.*c.write)(c.value);
    EXPECT_EQ(out.bytesWritten(), static_cast<std::int64_t>(c.expected.size()));
    // Closing must come before the sink is read, since these few bytes may still be in the
    // writer's buffer.
    ASSERT_EQ(out.close(), 0);
    EXPECT_EQ(sink.contents(), c.expected);
  }
}

TEST(DviWriter, WriteByteKeepsTheLowEightBitsAndStringsLoseTheirTerminator) {
  Sink sink;
  DviWriter out(sink.file(), false);
  out.writeByte(0x1FF);
  out.writeByte(-1);
  out.writeString("ab");
  out.writeString("");
  // Two bytes from writeByte and two from "ab"; the empty string adds nothing, not even a zero
  // byte.
  EXPECT_EQ(out.bytesWritten(), 4);
  ASSERT_EQ(out.close(), 0);
  EXPECT_THAT(sink.contents(), ElementsAre(0xFF, 0xFF, 'a', 'b'));
}

TEST(DviWriter, CopyOfNothingLeavesTheInputWhereItWas) {
  const Bytes input = pseudoRandomBytes(20);
  for (const std::int64_t count : {std::int64_t{0}, std::int64_t{-5}}) {
    // Position 20 is the end of the 20-byte input, where reading even one byte would fail.
    for (const std::int64_t at : {std::int64_t{5}, std::int64_t{20}}) {
      SCOPED_TRACE("count " + std::to_string(count) + " at " + std::to_string(at));
      DviReader in(input);
      in.seekInput(at);
      Sink sink;
      DviWriter out(sink.file(), false);
      // At the very end of the input too: nothing is read, so there is no eof to report.
      out.copyBytes(in, count);
      EXPECT_EQ(in.position(), at);
      EXPECT_EQ(out.bytesWritten(), 0);
      ASSERT_EQ(out.close(), 0);
      EXPECT_TRUE(sink.contents().empty());
    }
  }
}

// Reader and writer both run on tiny buffers of sizes prime to each other, so that the copies
// below straddle the reader's block boundary and the writer's flush from every offset of each.
constexpr std::size_t kReadBlock = 16;
constexpr std::size_t kWriteBuffer = 27;

TEST(DviWriter, CopiesAcrossBufferBoundariesFromAFile) {
  const Bytes input = pseudoRandomBytes(400);
  const TempFile file(input);
  for (const test::FileReading how : test::kFileReadings) {
    // Leads 0 to 26 start the copy at each fill level of the 27-byte write buffer, and starts 0 to
    // 15 at each offset in a 16-byte read block, so every pairing of the two occurs.
    for (std::size_t lead = 0; lead < kWriteBuffer; ++lead) {
      for (std::size_t from = 0; from < kReadBlock; ++from) {
        // The counts are 1, then 15, 16 and 17 around one read block, 28 for one byte more than
        // the write buffer, 86 for several flushes, and finally everything left. The last one ends
        // exactly at byte 400 and must not be taken for a read past the end.
        for (const std::size_t count : {std::size_t{1},
                                        kReadBlock - 1,
                                        kReadBlock,
                                        kReadBlock + 1,
                                        kWriteBuffer + 1,
                                        3 * kWriteBuffer + 5,
                                        input.size() - from}) {
          SCOPED_TRACE(::testing::Message()
                       << test::readingName(how) << ", " << lead << " bytes ahead, " << count
                       << " copied from " << from);
          DviReader in = test::openReader(file.path(), how, kReadBlock);
          Sink sink;
          DviWriter out(sink.file(), false, kWriteBuffer);
          const Bytes ahead = pseudoRandomBytes(lead);
          out.writeBytes(ahead);
          in.seekInput(static_cast<std::int64_t>(from));
          out.copyBytes(in, static_cast<std::int64_t>(count));
          // Assertions that stop at the first failure keep one fault from being reported for
          // thousands of combinations.
          ASSERT_EQ(in.position(), static_cast<std::int64_t>(from + count));
          ASSERT_EQ(out.bytesWritten(), static_cast<std::int64_t>(lead + count));
          ASSERT_EQ(out.close(), 0);
          Bytes expected = ahead;
          const Bytes copied = slice(input, from, count);
          expected.insert(expected.end(), copied.begin(), copied.end());
          ASSERT_TRUE(sink.contents() == expected);
        }
      }
    }
  }
}

// An input whose bytes stay where they are (in memory, mapped) has its long runs written from
// where they are, between the writer's own bytes: the output is the same as an input read in
// blocks gives, whatever the buffer, the lengths of the runs, and how many runs one write takes.
TEST(DviWriter, LongRunsOfAnInputThatStaysAreWrittenWhereTheyAreAndInOrder) {
  const Bytes input = pseudoRandomBytes(40000);
  const TempFile file(input);
  std::mt19937 rng(5);
  // Runs of every length around the one from which they are no longer copied, and a stretch of
  // many short ones that make more pieces than one write takes.
  struct Step {
    std::size_t own;  // the writer's own bytes first
    std::size_t from;
    std::size_t count;
  };
  std::vector<Step> steps;
  for (const std::size_t count : {1000U, 1023U, 1024U, 1025U, 3000U, 39000U, 20U, 1024U}) {
    steps.push_back({rng() % 50, rng() % (input.size() - count), count});
  }
  for (int k = 0; k < 1500; ++k) {
    steps.push_back({1, rng() % (input.size() - 1100), 1024 + rng() % 64});
  }
  Bytes expected;
  for (const Step& st : steps) {
    const Bytes own(st.own, static_cast<std::uint8_t>(st.own));
    expected.insert(expected.end(), own.begin(), own.end());
    const Bytes copied = slice(input, st.from, st.count);
    expected.insert(expected.end(), copied.begin(), copied.end());
  }
  struct Way {
    const char* what;
    std::optional<test::FileReading> fromFile;
    std::size_t buffer;
  };
  const Way ways[] = {
      {"memory, a small buffer", std::nullopt, 100},
      {"memory, a large buffer", std::nullopt, DviWriter::kBufferSize},
      {"mapped, a small buffer", test::FileReading::kMapped, 100},
      {"mapped, a large buffer", test::FileReading::kMapped, DviWriter::kBufferSize},
      {"read in blocks: copied", test::FileReading::kRead, 100},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.what);
    DviReader in =
        w.fromFile ? test::openReader(file.path(), *w.fromFile, kReadBlock) : DviReader(input);
    Sink sink;
    DviWriter out(sink.file(), false, w.buffer);
    // Large enough that the buffer moves to a huge page midway, where there is one.
    out.expectOutput(static_cast<std::int64_t>(expected.size()));
    for (const Step& st : steps) {
      out.writeBytes(Bytes(st.own, static_cast<std::uint8_t>(st.own)));
      in.seekInput(static_cast<std::int64_t>(st.from));
      out.copyBytes(in, static_cast<std::int64_t>(st.count));
    }
    ASSERT_EQ(out.bytesWritten(), static_cast<std::int64_t>(expected.size()));
    ASSERT_EQ(out.close(), 0);
    ASSERT_TRUE(sink.contents() == expected);
  }
}

// A mapped input cut before the write that was to take its bytes from where they were: the
// system cannot read them, and the run ends with the eof message, as a copy that read zeros
// there would at its next read.
TEST(DviWriter, ARunOfAMappedInputCutBeforeItIsWrittenEndsInEof) {
  if (!os::kGathersWrites || !test::kFilesChangeWhileOpen) {
    GTEST_SKIP() << "no gathered writes, or no file cut while open, here";
  }
  const Bytes input = pseudoRandomBytes(1 << 16);
  const TempFile file(input);
  DviReader in = test::openReader(file.path(), test::FileReading::kMapped, input.size());
  Sink sink;
  DviWriter out(sink.file(), false);
  in.seekInput(0);
  out.copyBytes(in, 1 << 15);
  std::filesystem::resize_file(file.path(), 0);
  EXPECT_THAT([&] { out.close(); },
              ThrowsMessage<FatalError>(StrEq("! unexpected eof on DVI file")));
}

TEST(DviWriter, CopyPastTheEndWritesWhatExistsThenFails) {
  const Bytes input = pseudoRandomBytes(300);
  const TempFile file(input);
  struct Case {
    const char* what;
    // Empty means the reader works on the bytes in memory; otherwise the file is read in the given
    // way, in blocks of 16.
    std::optional<test::FileReading> fromFile;
    std::size_t from;
    std::int64_t count;
  };
  using test::FileReading;
  const Case cases[] = {
      {"memory", std::nullopt, 290, 20},
      {"memory, from the end itself", std::nullopt, 300, 1},
      {"file, within the last block", FileReading::kRead, 290, 11},
      {"file, across block boundaries", FileReading::kRead, 250, 400},
      {"file, from the end itself", FileReading::kRead, 300, 3},
      {"mapped, within the last window", FileReading::kMapped, 290, 11},
      {"mapped, across window boundaries", FileReading::kMapped, 250, 400},
      {"mapped, from the end itself", FileReading::kMapped, 300, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DviReader in =
        c.fromFile ? test::openReader(file.path(), *c.fromFile, kReadBlock) : DviReader(input);
    Sink sink;
    {
      DviWriter out(sink.file(), false, kWriteBuffer);
      in.seekInput(static_cast<std::int64_t>(c.from));
      EXPECT_THAT([&] { out.copyBytes(in, c.count); },
                  ThrowsMessage<FatalError>(StrEq("! unexpected eof on DVI file")));
      // The copy fails only after passing on what was there: from 290 in an input of 300, ten
      // bytes are counted although 20 or 11 were asked for. From 300 the count is zero.
      EXPECT_EQ(out.bytesWritten(), static_cast<std::int64_t>(input.size() - c.from));
    }  // as in a stopped run: the destructor flushes
    EXPECT_TRUE(sink.contents() == slice(input, c.from, input.size() - c.from));
  }
}

// writePreamble goes to the start of the input by itself, whatever the position before, and copies
// the fixed part: opcode, format byte, numerator, denominator and magnification, 1 + 1 + 3 * 4 =
// 14 bytes. The input's own comment is replaced, so its length must not matter.
TEST(DviWriter, PreambleIsTheInputsFirstFourteenBytesAndOurComment) {
  Bytes garbage = pseudoRandomBytes(14);
  garbage[0] = 0;  // not even pre: nothing checks it
  const std::string longComment(255, 'c');
  struct Case {
    const char* what;
    Bytes input;
    std::int64_t startAt;  // where the input stands before the call
  };
  const Case cases[] = {
      {"a short comment", DviBuilder().preamble().bytes(), 0},
      {"a 255-byte comment",
       DviBuilder().preamble(25400000, 473628672, 2000, longComment).bytes(),
       0},
      {"no comment, input positioned elsewhere", DviBuilder().preamble(1, 2, 3, "").bytes(), 9},
      {"fourteen arbitrary bytes", garbage, 14},
  };
  // The leading carriage return is the comment's length byte: its value is 13, the number of
  // characters in "folvex output". Changing the text means changing this byte too.
  const std::string comment = "\rfolvex output";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DviReader in(c.input);
    in.seekInput(c.startAt);
    Sink sink;
    DviWriter out(sink.file(), false);
    out.writePreamble(in);
    EXPECT_EQ(out.bytesWritten(), 28);
    // The input is left right behind the fourteen bytes, at the length byte of its comment; a
    // caller that wants what follows has to seek there.
    EXPECT_EQ(in.position(), 14);
    ASSERT_EQ(out.close(), 0);
    Bytes expected = slice(c.input, 0, 14);
    expected.insert(expected.end(), comment.begin(), comment.end());
    EXPECT_EQ(sink.contents(), expected);
  }
}

TEST(DviWriter, PreambleOfAShortInputReportsEof) {
  // Five bytes are fewer than the fourteen that the preamble copies.
  DviReader in(Bytes{247, 2, 1, 2, 3});
  Sink sink;
  DviWriter out(sink.file(), false);
  EXPECT_THAT([&] { out.writePreamble(in); },
              ThrowsMessage<FatalError>(StrEq("! unexpected eof on DVI file")));
}

// Each bop carries the page number in its first count and the position of the bop before it, with
// -1 on the first page. The positions recorded before each beginPage are later compared with the
// pointers found in the output.
TEST(DviWriter, PagesAreNumberedAndChainedBackwards) {
  DviReader in(DviBuilder().preamble().bytes());
  Sink sink;
  DviWriter out(sink.file(), false);
  out.writePreamble(in);
  EXPECT_EQ(out.lastBop(), -1);
  EXPECT_EQ(out.pagesWritten(), 0);

  // Empty pages, one page with a body, then empty pages again.
  std::vector<std::int64_t> bops;
  for (int page = 0; page < 5; ++page) {
    bops.push_back(out.bytesWritten());
    out.beginPage();
    EXPECT_EQ(out.lastBop(), bops.back());
    if (page == 2) {
      out.writeString("xyz");
    }
    out.endPage();
    EXPECT_EQ(out.pagesWritten(), page + 1);
  }
  // A bop takes 1 + 10 * 4 + 4 = 45 bytes and an eop one, so an empty page takes 46: 28, 74, 120.
  // The third page has three more bytes, which puts the next bop at 120 + 49 = 169.
  EXPECT_THAT(bops, ElementsAre(28, 74, 120, 169, 215));
  EXPECT_EQ(out.bytesWritten(), 261);
  ASSERT_EQ(out.close(), 0);

  const Bytes bytes = sink.contents();
  ASSERT_EQ(bytes.size(), 261u);
  for (std::size_t k = 0; k < bops.size(); ++k) {
    SCOPED_TRACE("page " + std::to_string(k + 1));
    const auto at = static_cast<std::size_t>(bops[k]);
    EXPECT_EQ(bytes[at], 139);
    EXPECT_EQ(readSigned(bytes, at + 1, 4), static_cast<std::int32_t>(k + 1));
    for (std::size_t count = 1; count < 10; ++count) {
      EXPECT_EQ(readSigned(bytes, at + 1 + 4 * count, 4), 0) << "count " << count;
    }
    // The back pointer follows the opcode and ten four-byte counts, hence offset 41.
    EXPECT_EQ(readSigned(bytes, at + 41, 4), k == 0 ? -1 : bops[k - 1]);
    const std::size_t eop = at + 45 + (k == 2 ? 3 : 0);
    EXPECT_EQ(bytes[eop], 140);
  }
  // The whole first page: bop, c0 = 1, nine zero counts, p = -1, eop.
  Bytes empty = {139, 0, 0, 0, 1};
  // Filling up to 41 bytes supplies the nine zero counts; the pointer and the eop then make 46.
  empty.resize(41, 0);
  empty.insert(empty.end(), {0xFF, 0xFF, 0xFF, 0xFF, 140});
  EXPECT_EQ(slice(bytes, 28, 46), empty);
}

#if defined(__GLIBC__)  // fopencookie
// The stream below the writer, write by write.
class WriteLog {
 public:
  WriteLog() {
    cookie_io_functions_t io{};
    // Returning n tells stdio that the whole block was taken; a smaller result would count as a
    // failed write.
    io.write = [](void* cookie, const char* data, std::size_t n) -> ssize_t {
      auto& log = *static_cast<WriteLog*>(cookie);
      log.sizes.push_back(n);
      log.bytes.insert(log.bytes.end(), data, data + n);
      return static_cast<ssize_t>(n);
    };
    file_ = fopencookie(this, "w", io);
    // Without buffering, stdio does not hold small writes back and merge them, so the logged sizes
    // reflect the writes made above it.
    if (file_ == nullptr || setvbuf(file_, nullptr, _IONBF, 0) != 0) {
      throw std::runtime_error("no stream to log writes");
    }
  }
  ~WriteLog() { std::fclose(file_); }
  // The stream holds this object's address as its cookie, so a copy would close the same stream
  // twice and the log would still go to the original.
  WriteLog(const WriteLog&) = delete;
  WriteLog& operator=(const WriteLog&) = delete;

  std::FILE* file() const { return file_; }
  std::vector<std::size_t> sizes;
  Bytes bytes;

 private:
  std::FILE* file_;
};

TEST(DviWriter, ALargeOutputIsWrittenInTheSameWritesWhereverItsBufferMoves) {
  // A large output moves its buffer once kHugeAfter bytes are written, whatever writes them.
  const Bytes input = pseudoRandomBytes(3 * DviWriter::kBufferSize);
  struct Step {
    const char* what;
    std::function<void(DviWriter&, DviReader&)> write;
  };
  const Step steps[] = {
      {"a byte", [](DviWriter& out, DviReader&) { out.writeByte(0x8C); }},
      {"ten bytes", [&](DviWriter& out, DviReader&) { out.writeBytes(slice(input, 7, 10)); }},
      {"more than the buffer holds",
       [&](DviWriter& out, DviReader&) {
         out.writeBytes(slice(input, 3, DviWriter::kBufferSize + 9));
       }},
      {"a bop", [](DviWriter& out, DviReader&) { out.beginPage(); }},
      {"a copy of two buffers",
       [](DviWriter& out, DviReader& in) {
         in.seekInput(11);
         out.copyBytes(in, 2 * DviWriter::kBufferSize);
       }},
  };
  const std::size_t hugeAfter = DviWriter::kHugeAfter;
  // The leads sit around the threshold for the steps' sizes. A bop of 45 bytes ends one byte short
  // of it, exactly on it or one byte past it with the first three; ten bytes and a single byte
  // reach it exactly from the next two, and the last lead is there already.
  for (const std::size_t lead :
       {hugeAfter - 46, hugeAfter - 45, hugeAfter - 44, hugeAfter - 10, hugeAfter - 1, hugeAfter}) {
    for (const Step& step : steps) {
      SCOPED_TRACE(::testing::Message() << lead << " bytes, then " << step.what);
      // Both runs write the same bytes and differ only in the announced size, 0 against 2^40. The
      // writer is destroyed when the lambda returns, before the log that owns its stream.
      const auto run = [&](std::int64_t expected, WriteLog& log) {
        DviWriter out(log.file(), false);
        out.expectOutput(expected);
        DviReader in(input);
        out.writeBytes(slice(input, 0, lead));
        step.write(out, in);
        // Then pages and commands enough for several flushes.
        for (std::size_t k = 0;
             out.bytesWritten() < static_cast<std::int64_t>(3 * DviWriter::kBufferSize);
             ++k) {
          out.beginPage();
          // Bodies of 0 to 96 bytes vary the page length, so buffer ends fall at different places
          // within the pages.
          out.writeBytes(slice(input, k, k % 97));
          out.writeByte(static_cast<int>(k));
          out.endPage();
        }
        ASSERT_EQ(out.close(), 0);
      };
      WriteLog small;
      WriteLog large;
      run(0, small);
      run(std::int64_t{1} << 40, large);
      // At least three writes are needed for the comparison to cover flushes after the first ones.
      ASSERT_GT(small.sizes.size(), 2u);
      ASSERT_EQ(large.sizes, small.sizes);
      ASSERT_TRUE(large.bytes == small.bytes);
    }
  }
}

#endif

TEST(DviWriter, CloseReportsWhetherEveryByteArrived) {
#ifndef _WIN32  // no device there that refuses every write
  {
    // This device opens normally but refuses each write for lack of space. Six bytes can wait in
    // the buffer, so close() is where the failure has to show.
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    DviWriter out(full, true);
    out.writeString("folvex");
    EXPECT_EQ(out.close(), -1);
  }
  {
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    DviWriter out(full, false);
    out.writeString("folvex");
    EXPECT_EQ(out.close(), -1);
    // The writer was told not to close the stream, so it is still open here even after the failed
    // close().
    std::fclose(full);
  }
#endif
  const TempFile file;
  {
    std::FILE* f = std::fopen(file.path().string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    DviWriter out(f, true);
    out.writeString("folvex");
    EXPECT_EQ(out.close(), 0);
  }
  EXPECT_THAT(file.read(), ElementsAre('f', 'o', 'l', 'v', 'e', 'x'));
  {
    // The writer writes to the stream's descriptor: what the stream holds goes first.
    std::FILE* f = std::fopen(file.path().string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("dvi ", f);
    DviWriter out(f, true);
    out.writeString("folvex");
    EXPECT_EQ(out.close(), 0);
  }
  EXPECT_THAT(file.read(), ElementsAre('d', 'v', 'i', ' ', 'f', 'o', 'l', 'v', 'e', 'x'));
}

// Unwinding destroys the writer before the handler runs, which flushes and closes the file, so it
// can be read below. It holds 14 copied bytes, the 14-byte comment and the ten bytes from 90 to
// 99: 38 in all.
TEST(DviWriter, DestructorKeepsWhatAStoppedRunWrote) {
  const TempFile file;
  const Bytes input = pseudoRandomBytes(100);
  try {
    std::FILE* f = std::fopen(file.path().string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    DviWriter out(f, true);
    DviReader in(input);
    out.writePreamble(in);
    in.seekInput(90);
    out.copyBytes(in, 50);  // runs out after ten bytes
    FAIL() << "the copy did not stop at the end of the input";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "! unexpected eof on DVI file");
  }
  const Bytes written = file.read();
  ASSERT_EQ(written.size(), 38u);
  EXPECT_EQ(slice(written, 0, 14), slice(input, 0, 14));
  EXPECT_EQ(slice(written, 28, 10), slice(input, 90, 10));
}

// A file opened without emptying it, as the output of a run is: it keeps its older bytes until
// the first write reaches it; then its last sixteen bytes, where an old DVI file's trailer is, are
// zeros and what was written so far stands at its start, over the older bytes; and at the end,
// closed or stopped, it holds what was written and nothing behind it, shorter or longer than it
// was.
TEST(DviWriter, AnOlderFileIsOverwrittenInPlaceFromItsFirstByteAndCutToWhatWasWritten) {
  const Bytes older(100, 'o');
  const Bytes killed = test::concat({Bytes(84, 'o'), Bytes(16, 0)});  // the trailer's zone zeroed
  struct Case {
    const char* what;
    Bytes older;
    std::size_t bytes;  // written, in a buffer of 16
    bool closed;        // or left to the destructor, as a stopped run does
    Bytes kept;         // what the file holds before the end, once the bytes are written
  };
  const Bytes written = pseudoRandomBytes(130);
  const Case cases[] = {
      {"nothing written, stopped", older, 0, false, older},
      {"nothing written, closed", older, 0, true, older},
      {"less than a buffer, stopped", older, 10, false, older},
      {"less than a buffer, closed", older, 10, true, older},
      {"more than a buffer, stopped",
       older,
       24,
       false,
       test::concat({slice(written, 0, 16), slice(killed, 16, 84)})},
      {"more than a buffer, closed",
       older,
       24,
       true,
       test::concat({slice(written, 0, 16), slice(killed, 16, 84)})},
      {"longer than the older file", older, 130, true, slice(written, 0, 128)},
      {"an older file shorter than the trailer's zone",
       Bytes(5, 'o'),
       20,
       false,
       slice(written, 0, 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFile file(c.older);
    const Bytes bytes = slice(written, 0, c.bytes);
    {
      DviWriter out(openFile(file.path(), "r+b"), true, 16);
      out.overwriteInPlace(static_cast<std::int64_t>(c.older.size()));
      out.writeBytes(bytes);
      EXPECT_EQ(file.read(), c.kept);
      if (c.closed) {
        EXPECT_EQ(out.close(), 0);
      }
    }
    EXPECT_EQ(file.read(), c.bytes == 0 ? c.older : bytes);
  }
}

// Writes 2^31 - 1 bytes to /dev/null: the last position a DVI pointer can hold still makes a
// bop, one byte more does not.
TEST(DviWriter, PointersStopAtTheThirtyTwoBitLimit) {
#ifdef _WIN32
  GTEST_SKIP() << "writes 2 GiB to /dev/null";
#endif
  std::FILE* null = std::fopen("/dev/null", "wb");
  ASSERT_NE(null, nullptr);
  DviWriter out(null, true);
  const Bytes chunk(std::size_t{1} << 24, 0);
  constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
  // 127 chunks of 2^24 bytes fit below the limit; the 128th would reach 2^31, one too many. The
  // remaining 2^24 - 1 bytes are written after the loop.
  while (out.bytesWritten() + static_cast<std::int64_t>(chunk.size()) <= kLimit) {
    out.writeBytes(chunk);
  }
  out.writeBytes(std::span<const std::uint8_t>(chunk).first(
      static_cast<std::size_t>(kLimit - out.bytesWritten())));
  ASSERT_EQ(out.bytesWritten(), kLimit);
  EXPECT_EQ(out.pointerHere(), std::numeric_limits<std::int32_t>::max());
  out.beginPage();
  EXPECT_EQ(out.lastBop(), std::numeric_limits<std::int32_t>::max());
  // The first bop started at 2^31 - 1 and moved the position 45 bytes on, so the next one would
  // start where a signed four-byte pointer cannot reach.
  EXPECT_THAT([&] { out.beginPage(); },
              ThrowsMessage<FatalError>(StrEq("! output too large for DVI pointers")));
}

}  // namespace
}  // namespace folvex
