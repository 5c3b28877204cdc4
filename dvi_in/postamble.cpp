#include "dvi_in/postamble.hpp"

#include <limits>
#include <new>
#include <span>

#include "cli/report.hpp"
#include "dvi_in/dvi_format.hpp"

namespace folvex {

std::int32_t readPointer(DviReader& in, std::int64_t pos, std::int32_t fileLength) {
  in.seekInput(pos);
  const std::int32_t v = in.readSigned4();
  if (v < -1 || v > fileLength) {
    fail("! dvi file malformed; impossible pointer");
  }
  return v;
}

Postamble readPostamble(DviReader& in) {
  Postamble post;
  const std::int64_t length = in.inputLength();
  if (length < 10) {
    fail("! dvi file too short");
  }
  if (length > std::numeric_limits<std::int32_t>::max()) {
    fail("! dvi file too long");  // its positions cannot be DVI pointers
  }
  post.fileLength = static_cast<std::int32_t>(length);

  // TeX's identifier, or pTeX's for a file that uses dir, followed by two fill bytes.
  static constexpr std::uint8_t kIds[] = {kDviId, kDirDviId};
  static constexpr std::uint8_t kFill[] = {kTrailerFill, kTrailerFill};
  const std::int64_t id = in.findLast(kIds, kFill, 1, length - 3);
  if (id < 10) {
    fail("! rather short dvi file, ain't it?");
  }
  post.id = static_cast<std::uint8_t>(in.byteAt(id));
  // The pointer before the id byte; the post_post opcode ahead of it is not looked at.
  const std::int64_t postPost = id - post_post_field::id;
  post.postamblePos = readPointer(in, postPost + post_post_field::postamble, post.fileLength);

  in.seekInput(std::int64_t{post.postamblePos} + post_field::num);
  post.num = in.readSigned4();
  if (post.num == kTexNum) {
    post.den = in.readSigned4();
  }
  if (post.num != kTexNum || post.den != kTexDen) {
    fail("! change this program to support non-TeX num/den values");
  }
  post.magnification = in.readSigned4();
  if (post.magnification < 1 || post.magnification > 1000000) {
    fail("! impossible magnification value");
  }
  // Taken here, before t, which stands behind them: a file cut inside them ends in eof at t
  // all the same.
  post.maxHeight = in.readSigned4();
  post.maxWidth = in.readSigned4();
  post.stackDepth = in.readUnsigned2();
  post.totalPages = in.readUnsigned2();
  if (post.totalPages == 0) {
    fail("! impossible page count value");
  }
  return post;
}

PageDirectory buildPageDirectory(DviReader& in, const Postamble& post, bool keepCount0) {
  PageDirectory dir;
  dir.totalPages = post.totalPages;
  const auto total = static_cast<std::size_t>(post.totalPages);
  try {
    dir.bopPositions.resize(total);
  } catch (const std::bad_alloc&) {
    fail("!  Not enough memory for allocation of page pointers");
  }
  try {
    dir.count0Values.resize(keepCount0 ? total : 0);
  } catch (const std::bad_alloc&) {
    fail("! Not enough memory for allocation of page numbers array");
  }

  std::int32_t n = dir.totalPages - 1;
  std::int32_t p =
      readPointer(in, std::int64_t{post.postamblePos} + post_field::lastBop, post.fileLength);
  // Where the input is in memory, a bop that lies whole in it is read in place: the same
  // tests in the same order, without a reader's call for each field.
  const std::span<const std::uint8_t> whole = in.inMemory();
  // Each bop's place is known only from the one after it, so every step waits for memory the
  // file's first read has not brought in. Pages are much alike in length: the bop a few pages
  // further back is asked for early, where the last page's length puts it.
  constexpr std::int64_t kPagesAhead = 8;
  std::int64_t lastLength = 0;
  // In registers: the table's stores might otherwise be taken to change them.
  const std::int32_t fileLength = post.fileLength;
  std::int32_t* const positions = dir.bopPositions.data();
  while (n > 0 && p >= 0 && static_cast<std::size_t>(p) + kBopLength <= whole.size()) {
    const std::uint8_t* bop = whole.data() + p;
#if defined(__GNUC__)
    if (const std::int64_t guess = p - kPagesAhead * lastLength; guess >= 0) {
      __builtin_prefetch(whole.data() + guess + bop_field::previous);
    }
#endif
    if (bop[0] != op::bop) {
      fail("! missed a bop somehow");
    }
    positions[n] = p;
    if (keepCount0) {
      dir.count0Values[static_cast<std::size_t>(n)] = signedQuadAt(bop + bop_field::count0);
    }
    const std::int32_t previous = signedQuadAt(bop + bop_field::previous);
    if (previous < -1 || previous > fileLength) {
      fail("! dvi file malformed; impossible pointer");
    }
    lastLength = p - previous;
    p = previous;
    --n;
  }
  while (n > 0) {
    if (p == -1 || in.byteAt(p) != op::bop) {
      fail("! missed a bop somehow");
    }
    dir.bopPositions[static_cast<std::size_t>(n)] = p;
    // Read whether kept or not: a \count0 cut off by the end of the file is eof either way.
    const std::int32_t count0 = in.readSigned4();
    if (keepCount0) {
      dir.count0Values[static_cast<std::size_t>(n)] = count0;
    }
    p = readPointer(in, std::int64_t{p} + bop_field::previous, post.fileLength);
    --n;
  }
  // A chain one page short would leave -1 as the first page's position.
  if (p == -1) {
    fail("! missed a bop somehow");
  }
  dir.bopPositions[0] = p;
  in.seekInput(std::int64_t{p} + bop_field::count0);
  const std::int32_t count0 = in.readSigned4();
  if (keepCount0) {
    dir.count0Values[0] = count0;
  }
  return dir;
}

}  // namespace folvex
