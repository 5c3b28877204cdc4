// Telling the output from the input: of the ways the system has of naming a file, the first
// that answered for both files decides, and where none did, a file on disk is taken for the
// input. Windows answers some handles in one way only (wine's inherited standard output gives
// no file index), so each way must hold alone.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "os/files.hpp"
#include "support/dvi_builder.hpp"
#include "support/test_files.hpp"

namespace folvex {
namespace {

using os::FileId;
using os::Sameness;

FileId byIndex(std::uint64_t volume, std::uint64_t file) {
  FileId id;
  id.index = FileId::Index{volume, file};
  return id;
}

FileId byLongId(std::uint64_t volume, std::uint8_t file, std::optional<FileId::Index> index = {}) {
  FileId id;
  id.longId = FileId::LongId{volume, {file, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}};
  id.index = index;
  return id;
}

FileId byPath(const std::string& name, std::uint32_t links) {
  FileId id;
  id.path = FileId::Path{name, links};
  return id;
}

TEST(SameFile, TheFirstWayThatAnsweredForBothDecides) {
  struct Case {
    const char* name;
    FileId a;
    FileId b;
    Sameness expected;
  };
  const Case cases[] = {
      {"one index", byIndex(7, 42), byIndex(7, 42), Sameness::kSame},
      {"the same index on another volume", byIndex(7, 42), byIndex(8, 42), Sameness::kDifferent},
      {"indexes differ, long ids alike: the index decides",
       byLongId(7, 1, FileId::Index{7, 42}),
       byLongId(7, 1, FileId::Index{7, 43}),
       Sameness::kDifferent},
      {"an index on one side only: the long ids decide",
       byLongId(7, 1, FileId::Index{7, 42}),
       byLongId(7, 1),
       Sameness::kSame},
      // Wine names no volume in the long id of an inherited standard output.
      {"one long id, one side's volume unnamed", byLongId(7, 1), byLongId(0, 1), Sameness::kSame},
      {"one long id on two volumes", byLongId(7, 1), byLongId(8, 1), Sameness::kDifferent},
      {"long ids differ, one volume unnamed", byLongId(7, 1), byLongId(0, 2), Sameness::kDifferent},
      {"one path", byPath("C:\\a.dvi", 2), byPath("C:\\a.dvi", 2), Sameness::kSame},
      {"two paths, a file of one name",
       byPath("C:\\a.dvi", 1),
       byPath("C:\\b.dvi", 2),
       Sameness::kDifferent},
      {"two paths, files of several names",
       byPath("C:\\a.dvi", 2),
       byPath("C:\\b.dvi", 2),
       Sameness::kUnknown},
      {"two paths, names not counted",
       byPath("C:\\a.dvi", 0),
       byPath("C:\\b.dvi", 0),
       Sameness::kUnknown},
      {"different ways on each side", byIndex(7, 42), byPath("C:\\a.dvi", 1), Sameness::kUnknown},
      {"nothing known of one", byIndex(7, 42), FileId{}, Sameness::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(os::sameFile(c.a, c.b), c.expected);
    EXPECT_EQ(os::sameFile(c.b, c.a), c.expected);
  }
}

// Each way the system answers in for files opened by name, alone: two opens of one file are one
// file, and a hard link to it too where the way sees through links; another file is another.
TEST(SameFile, EachWayAloneTellsOneFileFromAnother) {
  const test::TempDir dir("folvex-ways-");
  test::writeFile(dir / "a.dvi", test::simplePages(1).bytes());
  test::writeFile(dir / "b.dvi", test::simplePages(1).bytes());
  std::filesystem::create_hard_link(dir / "a.dvi", dir / "link.dvi");
  const auto idOf = [](const std::string& name) {
    const std::optional<int> fd = os::openInput(name);
    EXPECT_TRUE(fd) << name;
    const FileId id = fd ? os::fileIdOf(*fd) : FileId{};
    if (fd) {
      os::closeFile(*fd);
    }
    return id;
  };
  const FileId a = idOf(dir / "a.dvi");
  const FileId again = idOf(dir / "a.dvi");
  const FileId b = idOf(dir / "b.dvi");
  const FileId link = idOf(dir / "link.dvi");
  EXPECT_TRUE(a.index);
#ifdef _WIN32
  EXPECT_TRUE(a.longId);
  ASSERT_TRUE(a.path);
  EXPECT_EQ(a.path->links, 2u);
#endif
  struct Way {
    const char* name;
    FileId (*only)(const FileId&);
    Sameness throughLink;
  };
  const Way ways[] = {
      {"index",
       [](const FileId& id) {
         return FileId{id.index, {}, {}};
       },
       Sameness::kSame},
      {"long id",
       [](const FileId& id) {
         return FileId{{}, id.longId, {}};
       },
       Sameness::kSame},
      // Two names of a file with two: nothing in the paths tells that they are one file.
      {"path",
       [](const FileId& id) {
         return FileId{{}, {}, id.path};
       },
       Sameness::kUnknown},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    if (w.only(a) == FileId{}) {
      continue;  // a way this system does not have
    }
    EXPECT_EQ(os::sameFile(w.only(a), w.only(again)), Sameness::kSame);
    EXPECT_EQ(os::sameFile(w.only(a), w.only(b)), Sameness::kDifferent);
    EXPECT_EQ(os::sameFile(w.only(a), w.only(link)), w.throughLink);
  }
}

// Only what is surely no disk file is written to without a comparison.
TEST(SameFile, APipeIsNoDiskFileAndAFileIs) {
  const test::TempDir dir("folvex-kinds-");
  test::writeFile(dir / "a.dvi", test::simplePages(1).bytes());
  const std::optional<int> file = os::openInput(dir / "a.dvi");
  ASSERT_TRUE(file);
  EXPECT_TRUE(os::mayBeDiskFile(*file));
  os::closeFile(*file);
  std::array<int, 2> ends{};
#ifdef _WIN32
  ASSERT_EQ(_pipe(ends.data(), 256, _O_BINARY), 0);
#else
  ASSERT_EQ(pipe(ends.data()), 0);
#endif
#ifdef _WIN32
  const Sameness itself = Sameness::kUnknown;  // only disk files have an identity there
#else
  const Sameness itself = Sameness::kSame;
#endif
  for (const int end : ends) {
    EXPECT_FALSE(os::mayBeDiskFile(end));
    EXPECT_EQ(os::sameFile(os::fileIdOf(end), os::fileIdOf(end)), itself);
    os::closeFile(end);
  }
}

}  // namespace
}  // namespace folvex
