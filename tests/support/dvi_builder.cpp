/*
 * Builds DVI files in memory for tests, lets a test damage them, and puts them on disk or reads
 * them back. Builder calls append encoded commands to one byte vector and on the way note page
 * offsets, marks, registered fonts and push depth; finish() copies all that into a fixture and
 * writes the postamble from it. The fixture's offsets are then used to inspect or overwrite
 * fields. Numbers go out through bigEndian() and come back through readUnsigned(), so range errors
 * surface as exceptions. Fonts must be registered before they are emitted by number or finished.
 */
#include "support/dvi_builder.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace folvex::test {

namespace {

// With the default num/den, an inch of 254000 units of 10^-7 m is 254000 * 473628672 / 25400000 =
// 4736286.72 sp.
constexpr std::int64_t kOneInch = 4736287;  // in sp, rounded

// `lowest` is 1 for commands that need a parameter and 0 for the w/x/y/z family, whose shortest
// form has none.
void checkWidth(int width, int lowest) {
  if (width < lowest || width > 4) {
    throw std::invalid_argument("DVI parameter width " + std::to_string(width) + " is not " +
                                std::to_string(lowest) + "..4");
  }
}

void appendAll(Bytes& out, std::span<const std::uint8_t> extra) {
  out.insert(out.end(), extra.begin(), extra.end());
}

void appendBigEndian(Bytes& out, std::int64_t value, int width) {
  appendAll(out, bigEndian(value, width));
}

// The narrowest fnt/fnt_def form for a font number; only the 4-byte form is signed.
int fontNumberWidth(std::int64_t n) {
  if (n >= 0 && n < (std::int64_t{1} << 8)) {
    return 1;
  }
  if (n >= 0 && n < (std::int64_t{1} << 16)) {
    return 2;
  }
  if (n >= 0 && n < (std::int64_t{1} << 24)) {
    return 3;
  }
  return 4;
}

// The length goes into a one-byte field, so a longer text is refused here instead of having its
// length wrapped by the cast.
std::uint8_t byteLength(std::string_view text, const char* what) {
  if (text.size() > 255) {
    throw std::invalid_argument(std::string(what) + " longer than 255 bytes");
  }
  return static_cast<std::uint8_t>(text.size());
}

void checkRange(std::size_t pos, std::size_t count, std::size_t size, const char* what) {
  // Testing pos first keeps size - pos from wrapping below zero, and comparing count with that
  // remainder avoids the overflow that pos + count could have. pos == size passes when count is 0.
  if (pos > size || count > size - pos) {
    throw std::out_of_range(std::string(what) + ": bytes " + std::to_string(pos) + "+" +
                            std::to_string(count) + " outside a file of " + std::to_string(size));
  }
}

}  // namespace

Bytes bigEndian(std::int64_t value, int width) {
  // The width has to be checked before the shifts below, which are only meaningful for 8 to 32
  // bits.
  checkWidth(width, 1);
  const int bits = 8 * width;
  // The accepted range joins the signed and unsigned ones. For width 1 it runs from -128 to 255,
  // so -1 and 255 both encode as FF, while 256 and -129 throw.
  const std::int64_t lowest = -(std::int64_t{1} << (bits - 1));
  const std::int64_t highest = (std::int64_t{1} << bits) - 1;
  if (value < lowest || value > highest) {
    throw std::invalid_argument(std::to_string(value) + " does not fit in " +
                                std::to_string(width) + " byte(s)");
  }
  // Two's complement of negatives falls out of the unsigned conversion.
  const auto pattern = static_cast<std::uint64_t>(value);
  Bytes out;
  // Starts at the highest byte of the field. For width 2 the shifts are 8 and 0, so 300 becomes 01
  // 2C.
  for (int shift = bits - 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>((pattern >> shift) & 0xFFu));
  }
  return out;
}

std::uint32_t readUnsigned(std::span<const std::uint8_t> bytes, std::size_t pos, int width) {
  // Comes first so that a negative width cannot turn into a huge count in the cast below. The
  // limit of 4 also guarantees that the result fits 32 bits.
  checkWidth(width, 1);
  checkRange(pos, static_cast<std::size_t>(width), bytes.size(), "read");
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(width); ++i) {
    value = (value << 8) | bytes[pos + i];
  }
  return value;
}

std::int32_t readSigned(std::span<const std::uint8_t> bytes, std::size_t pos, int width) {
  // readUnsigned() throws on a bad width or position, so the shift on the next line always gets a
  // width of 1 to 4.
  const std::int64_t value = readUnsigned(bytes, pos, width);
  const std::int64_t signBit = std::int64_t{1} << (8 * width - 1);
  // A set top bit means the field stands for value - 2^bits. For width 1, FF reads as 255, signBit
  // is 128, and 255 - 256 gives -1.
  return static_cast<std::int32_t>(value >= signBit ? value - 2 * signBit : value);
}

Bytes fontDefBytes(int width, std::int64_t n, std::string_view name, std::uint32_t checksum,
                   std::int32_t size, std::int32_t designSize, std::string_view area) {
  checkWidth(width, 1);
  // The four fnt_def opcodes are consecutive, so width 3 selects fnt_def1 + 2.
  Bytes out{static_cast<std::uint8_t>(op::fnt_def1 + width - 1)};
  appendBigEndian(out, n, width);
  // The checksum is widened from an unsigned type, so values with the top bit set stay positive
  // and still fit the four-byte field.
  appendBigEndian(out, checksum, 4);
  appendBigEndian(out, size, 4);
  appendBigEndian(out, designSize, 4);
  // Both lengths precede both texts, and area comes before name in each pair. The texts have no
  // separator, so a reader can split them only by these lengths.
  out.push_back(byteLength(area, "font area"));
  out.push_back(byteLength(name, "font name"));
  out.insert(out.end(), area.begin(), area.end());
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

Bytes nops(std::size_t count) {
  return Bytes(count, op::nop);
}

// Takes its randomness from the caller's generator alone, so the bytes appended depend on that
// generator's state.
void appendFixedLengthCommand(std::mt19937& rng, Bytes& bytes) {
  const auto uniform = [&rng](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  int c = 0;
  // Draws again until the table gives a nonzero length; a zero entry marks an opcode that is not
  // usable here.
  do {
    c = uniform(128, 255);
  } while (commandLength[static_cast<std::size_t>(c)] == 0);
  bytes.push_back(static_cast<std::uint8_t>(c));
  // The table's length includes the opcode already written, so counting starts at 1. A length of 5
  // adds four random bytes, and a length of 1 adds none.
  for (int k = 1; k < commandLength[static_cast<std::size_t>(c)]; ++k) {
    bytes.push_back(static_cast<std::uint8_t>(uniform(0, 255)));
  }
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot open " + path.string());
  }
  // In one read: byte by byte, a sanitizer's build takes seconds over a file of megabytes.
  in.seekg(0, std::ios::end);
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A read that ends before the measured size sets the stream's fail state, so a partly filled
  // vector is not returned.
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return bytes;
}

// TempFile

TempFile::TempFile(std::span<const std::uint8_t> contents, std::string_view suffix) {
  // Shared by all instances in the process and atomic, so files created from several threads get
  // different numbers even if their random tags coincide.
  static std::atomic<unsigned> counter{0};
  std::random_device entropy;
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::uint64_t tag = (std::uint64_t{entropy()} << 32) | entropy();
    std::filesystem::path candidate = dir / ("folvex-test-" + std::to_string(tag) + "-" +
                                             std::to_string(counter++) + std::string(suffix));
    // "x" makes creation exclusive, so a concurrent test process can never share the file.
    std::FILE* file = std::fopen(candidate.string().c_str(), "wbx");
    if (file == nullptr) {
      // Only a name that is already taken is worth another try. Other errors, such as a missing
      // permission, would fail again and are reported at once.
      if (errno == EEXIST) {
        continue;
      }
      throw std::system_error(errno, std::generic_category(), "create " + candidate.string());
    }
    // fwrite must not see the null data() of an empty span.
    const bool written = contents.empty() ||
                         std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    // Buffered data may reach the disk only on closing, so a failed close counts as a failed
    // write. The file is closed even when fwrite fell short.
    const bool closed = std::fclose(file) == 0;
    // Set before the check so that remove() can delete a partly written file. The destructor does
    // not run when a constructor throws, so the cleanup has to happen here.
    path_ = std::move(candidate);
    if (!written || !closed) {
      remove();
      throw std::runtime_error("cannot write temporary file");
    }
    return;
  }
  throw std::runtime_error("no unused temporary file name in " + dir.string());
}

TempFile::~TempFile() {
  remove();
}

// The exchange leaves the source with an empty path, so its destructor does not delete the file
// that now belongs to this object.
TempFile::TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file held so far would lose its owner when path_ is replaced, so it is deleted first.
    // The self-assignment test keeps this from deleting the file being moved.
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TempFile::remove() noexcept {
  if (!path_.empty()) {
    std::error_code ignored;
    // The error_code overload reports failures without throwing, which a noexcept function called
    // from the destructor needs. A file that is already gone is no problem either.
    std::filesystem::remove(path_, ignored);
    path_.clear();
  }
}

// DviFixture

std::size_t DviFixture::bopAt(int page) const {
  if (page < 1 || page > pageCount()) {
    throw std::out_of_range("no bop for page " + std::to_string(page));
  }
  return bops_[static_cast<std::size_t>(page - 1)];
}

std::size_t DviFixture::postAt() const {
  if (!post_) {
    throw std::out_of_range("the fixture has no post");
  }
  return *post_;
}

std::size_t DviFixture::postPostAt() const {
  if (!postPost_) {
    throw std::out_of_range("the fixture has no post_post");
  }
  return *postPost_;
}

std::size_t DviFixture::fontDefAt(std::int64_t font) const {
  const auto found = fontDefs_.find(font);
  if (found == fontDefs_.end()) {
    throw std::out_of_range("font " + std::to_string(font) + " is not defined in the postamble");
  }
  return found->second;
}

std::size_t DviFixture::at(std::string_view mark) const {
  const auto found = marks_.find(mark);
  if (found == marks_.end()) {
    throw std::out_of_range("no mark '" + std::string(mark) + "'");
  }
  return found->second;
}

std::uint32_t DviFixture::unsignedAt(std::size_t pos, int width) const {
  return readUnsigned(bytes_, pos, width);
}

std::int32_t DviFixture::signedAt(std::size_t pos, int width) const {
  return readSigned(bytes_, pos, width);
}

DviFixture& DviFixture::poke(std::size_t pos, std::int64_t value, int width) {
  // Encoding and the range check both come before the copy, so a value or position that is refused
  // leaves the bytes untouched. The file never grows: a four-byte poke two bytes before the end
  // throws.
  const Bytes encoded = bigEndian(value, width);
  checkRange(pos, encoded.size(), bytes_.size(), "poke");
  std::copy(encoded.begin(), encoded.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(pos));
  return *this;
}

DviFixture& DviFixture::truncate(std::size_t newSize) {
  // Treating newSize as a count from offset 0 rejects growth, while the current size itself is
  // allowed and changes nothing.
  checkRange(0, newSize, bytes_.size(), "truncate");
  bytes_.resize(newSize);
  return *this;
}

DviFixture& DviFixture::append(std::span<const std::uint8_t> extra) {
  appendAll(bytes_, extra);
  return *this;
}

// Later bytes move down by `count`. After erase(10, 4), a post built at 50 sits at 46 while
// postAt() still returns 50, so several edits by recorded offset work best from the back of the
// file to the front.
DviFixture& DviFixture::erase(std::size_t pos, std::size_t count) {
  checkRange(pos, count, bytes_.size(), "erase");
  const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(pos);
  bytes_.erase(first, first + static_cast<std::ptrdiff_t>(count));
  return *this;
}

DviFixture& DviFixture::insert(std::size_t pos, std::span<const std::uint8_t> extra) {
  // A count of 0 lets pos equal the size, which inserts at the very end.
  checkRange(pos, 0, bytes_.size(), "insert");
  bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(pos), extra.begin(), extra.end());
  return *this;
}

void DviFixture::writeTo(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(size()));
  out.close();
  // One check after close() covers opening, writing and the final flush, since a failure in any of
  // them stays set in the stream.
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

// DviBuilder

DviBuilder& DviBuilder::preamble(std::int64_t num, std::int64_t den, std::int64_t mag,
                                 std::string_view comment) {
  // Checked before the first byte is appended, so an overlong comment leaves the builder as it
  // was.
  const std::uint8_t length = byteLength(comment, "preamble comment");
  bytes_.push_back(op::pre);
  bytes_.push_back(kDviId);
  appendBigEndian(bytes_, num, 4);
  appendBigEndian(bytes_, den, 4);
  appendBigEndian(bytes_, mag, 4);
  bytes_.push_back(length);
  bytes_.insert(bytes_.end(), comment.begin(), comment.end());
  // Kept so that finish() can repeat the same three values in the postamble.
  num_ = num;
  den_ = den;
  mag_ = mag;
  return *this;
}

DviBuilder& DviBuilder::bop(const std::vector<std::int32_t>& counts,
                            std::optional<std::int64_t> backPointer) {
  if (counts.size() > 10) {
    throw std::invalid_argument("bop takes at most ten counts");
  }
  // Must be read before the new offset is recorded, or the page would point at itself. After the
  // default 22-byte preamble the first bop is at 22 and gets -1; the second one gets 22.
  const std::int64_t previous = bops_.empty() ? -1 : static_cast<std::int64_t>(bops_.back());
  bops_.push_back(size());
  bytes_.push_back(op::bop);
  for (std::size_t i = 0; i < 10; ++i) {
    appendBigEndian(bytes_, i < counts.size() ? counts[i] : 0, 4);
  }
  appendBigEndian(bytes_, backPointer.value_or(previous), 4);
  // Each page starts its own nesting, so a push left open on one page does not deepen the next.
  // maxDepth_ carries on across pages.
  depth_ = 0;
  return *this;
}

DviBuilder& DviBuilder::setChars(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, a byte above 127 would be negative and slip past the test below
    // without this cast.
    const auto code = static_cast<unsigned char>(c);
    if (code > 127) {
      throw std::invalid_argument("set_char covers codes 0..127 only; use setChar()");
    }
    bytes_.push_back(static_cast<std::uint8_t>(op::set_char_0 + code));
  }
  return *this;
}

DviBuilder& DviBuilder::setChar(int width, std::int64_t code) {
  return command(op::set1, width, code);
}

DviBuilder& DviBuilder::put(int width, std::int64_t code) {
  return command(op::put1, width, code);
}

// The height is written before the width, and both are four-byte fields that may be negative.
DviBuilder& DviBuilder::setRule(std::int64_t height, std::int64_t width) {
  bytes_.push_back(op::set_rule);
  appendBigEndian(bytes_, height, 4);
  appendBigEndian(bytes_, width, 4);
  return *this;
}

DviBuilder& DviBuilder::putRule(std::int64_t height, std::int64_t width) {
  bytes_.push_back(op::put_rule);
  appendBigEndian(bytes_, height, 4);
  appendBigEndian(bytes_, width, 4);
  return *this;
}

DviBuilder& DviBuilder::nop(std::size_t count) {
  appendAll(bytes_, nops(count));
  return *this;
}

DviBuilder& DviBuilder::push() {
  bytes_.push_back(op::push);
  // Tracks the deepest level for the postamble's s field: push, push, pop, push ends at depth 2
  // with a maximum of 2.
  maxDepth_ = std::max(maxDepth_, ++depth_);
  return *this;
}

DviBuilder& DviBuilder::pop() {
  bytes_.push_back(op::pop);
  // An unbalanced pop is a damaged file the caller asked for; it must not lower the maximum.
  depth_ = std::max(depth_ - 1, 0);
  return *this;
}

DviBuilder& DviBuilder::right(int width, std::int64_t value) {
  return command(op::right1, width, value);
}

DviBuilder& DviBuilder::down(int width, std::int64_t value) {
  return command(op::down1, width, value);
}

// 63 takes a single byte, 64 becomes fnt1, 300 becomes fnt2, and a negative number becomes fnt4.
DviBuilder& DviBuilder::fnt(std::int64_t n) {
  if (n >= 0 && n <= 63) {
    bytes_.push_back(static_cast<std::uint8_t>(op::fnt_num_0 + n));
    return *this;
  }
  return fntCmd(fontNumberWidth(n), n);
}

DviBuilder& DviBuilder::fntCmd(int width, std::int64_t n) {
  return command(op::fnt1, width, n);
}

DviBuilder& DviBuilder::special(std::string_view text, int width,
                                std::optional<std::int64_t> declaredLength) {
  // Only the length field follows declaredLength; the text is written whole either way. Without an
  // override the real length must fit the width, so 300 bytes with width 1 throws.
  command(op::xxx1, width, declaredLength.value_or(static_cast<std::int64_t>(text.size())));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

// Writes the command without registering the font, so finish() will not repeat it in the
// postamble.
DviBuilder& DviBuilder::fontDef(int width, std::int64_t n, std::string_view name,
                                std::uint32_t checksum, std::int32_t size, std::int32_t designSize,
                                std::string_view area) {
  appendAll(bytes_, fontDefBytes(width, n, name, checksum, size, designSize, area));
  return *this;
}

DviBuilder& DviBuilder::dir(int direction) {
  bytes_.push_back(op::dir);
  appendBigEndian(bytes_, direction, 1);
  // Stays set for the rest of the build. Only this method sets it, so a dir opcode added through
  // raw() or byte() does not change the identifier.
  usesDir_ = true;
  return *this;
}

DviBuilder& DviBuilder::defineFont(std::int64_t n, std::string_view name, std::uint32_t checksum,
                                   std::int32_t size, std::int32_t designSize,
                                   std::string_view area) {
  // Lookups go by number and stop at the first match, so a second font with the same number could
  // not be reached.
  const bool known = std::any_of(
      fonts_.begin(), fonts_.end(), [n](const Font& registered) { return registered.number == n; });
  if (known) {
    throw std::invalid_argument("font " + std::to_string(n) + " is already registered");
  }
  fonts_.push_back({n, std::string(name), checksum, size, designSize, std::string(area)});
  return *this;
}

DviBuilder& DviBuilder::emitFontDef(std::int64_t n) {
  const Font& f = font(n);
  return fontDef(fontNumberWidth(n), n, f.name, f.checksum, f.size, f.designSize, f.area);
}

DviBuilder& DviBuilder::byte(std::int64_t value) {
  appendBigEndian(bytes_, value, 1);
  return *this;
}

DviBuilder& DviBuilder::raw(std::span<const std::uint8_t> bytes) {
  appendAll(bytes_, bytes);
  return *this;
}

// The offset is that of the next byte to be appended, so a mark goes before the command it is
// meant to name.
DviBuilder& DviBuilder::mark(std::string_view name) {
  if (!marks_.emplace(std::string(name), size()).second) {
    throw std::invalid_argument("mark '" + std::string(name) + "' is already set");
  }
  return *this;
}

DviFixture DviBuilder::finish(const FinishOptions& options) const {
  DviFixture fixture;
  fixture.bytes_ = bytes_;
  fixture.bops_ = bops_;
  fixture.marks_ = marks_;
  Bytes& out = fixture.bytes_;

  // Without a postamble, post_, postPost_ and the font offsets stay unset and their accessors
  // throw. Page and mark offsets remain valid, because everything below is added after the copied
  // bytes.
  if (!options.omitPostamble) {
    const std::size_t post = out.size();
    fixture.post_ = post;
    out.push_back(op::post);
    const std::int64_t lastBop = bops_.empty() ? -1 : static_cast<std::int64_t>(bops_.back());
    appendBigEndian(out, options.p.value_or(lastBop), 4);
    appendBigEndian(out, options.num.value_or(num_), 4);
    appendBigEndian(out, options.den.value_or(den_), 4);
    appendBigEndian(out, options.mag.value_or(mag_), 4);
    appendBigEndian(out, options.l.value_or(kDefaultMaxV), 4);
    appendBigEndian(out, options.u.value_or(kDefaultMaxH), 4);
    appendBigEndian(out, options.s.value_or(maxDepth_), 2);
    // s and t are two-byte fields, so more than 65535 pages needs an override or bigEndian()
    // throws.
    appendBigEndian(out, options.t.value_or(static_cast<std::int64_t>(bops_.size())), 2);
    appendAll(out, options.beforeFontDefs);

    std::vector<std::int64_t> order;
    // An empty list differs from no list: it writes no definitions, while no list writes every
    // registered font. A number that was not registered throws in font().
    if (options.fonts) {
      order = *options.fonts;
    } else {
      for (const Font& registered : fonts_) {
        order.push_back(registered.number);
      }
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i > 0) {
        appendAll(out, options.betweenFontDefs);
      }
      const Font& f = font(order[i]);
      // Recorded before the definition is appended, so the offset is that of its opcode. If the
      // list names a font twice, both definitions are written and the first offset is kept.
      fixture.fontDefs_.try_emplace(f.number, out.size());
      appendAll(out,
                fontDefBytes(fontNumberWidth(f.number),
                             f.number,
                             f.name,
                             f.checksum,
                             f.size,
                             f.designSize,
                             f.area));
    }
    appendAll(out, options.afterFontDefs);

    if (!options.omitTrailer) {
      fixture.postPost_ = out.size();
      out.push_back(op::post_post);
      appendBigEndian(out, options.q.value_or(static_cast<std::int64_t>(post)), 4);
      out.push_back(options.id.value_or(usesDir_ ? kDirDviId : kDviId));
      // Counts up from four until the length divides by 4, giving four to seven bytes. With 101
      // bytes so far, 4, 5 and 6 leave remainders, and 7 makes 108.
      std::size_t padding = 4;
      while ((out.size() + padding) % 4 != 0) {
        ++padding;
      }
      out.insert(out.end(), options.padding.value_or(padding), kTrailerFill);
    }
  }
  // Not included in the padding sum, so trailing bytes may leave a length that is not a multiple
  // of 4.
  appendAll(out, options.trailing);
  return fixture;
}

DviBuilder& DviBuilder::command(std::uint8_t first, int width, std::int64_t value) {
  // Checked before the opcode is appended, so a bad width adds no stray byte. The opcodes of a
  // family are consecutive, so right1 with width 3 gives right3.
  checkWidth(width, 1);
  bytes_.push_back(static_cast<std::uint8_t>(first + width - 1));
  appendBigEndian(bytes_, value, width);
  return *this;
}

DviBuilder& DviBuilder::spacing(std::uint8_t zeroOpcode, int width, std::int64_t value) {
  checkWidth(width, 0);
  // The family starts at its parameterless form, so the width is added without the -1 used in
  // command(): w0 with width 2 gives w2.
  bytes_.push_back(static_cast<std::uint8_t>(zeroOpcode + width));
  if (width > 0) {
    appendBigEndian(bytes_, value, width);
  }
  return *this;
}

// The reference points into fonts_, so it must not be held across defineFont(), which may move the
// elements.
const DviBuilder::Font& DviBuilder::font(std::int64_t n) const {
  const auto found = std::find_if(
      fonts_.begin(), fonts_.end(), [n](const Font& registered) { return registered.number == n; });
  if (found == fonts_.end()) {
    throw std::invalid_argument("font " + std::to_string(n) + " was never registered");
  }
  return *found;
}

// Convenience fixtures

DviBuilder simplePagesBuilder(int pages) {
  // Zero is accepted and gives a preamble with no pages; finish() then writes -1 for the last bop
  // and 0 for the page count.
  if (pages < 0) {
    throw std::invalid_argument("negative page count");
  }
  DviBuilder builder;
  builder.preamble().defineFont(0, "cmr10", kCmr10Checksum, kTenPoints, kTenPoints);
  for (int k = 1; k <= pages; ++k) {
    builder.bop({k});
    // The definition has to come before fnt(0) selects the font, and this one serves the later
    // pages too. The copy in the postamble comes from the registration above.
    if (k == 1) {
      builder.emitFontDef(0);
    }
    builder.push()
        .down(4, kOneInch)
        .right(4, kOneInch)
        .fnt(0)
        .setChars("Page")
        .setChars(std::to_string(k))
        .pop()
        .eop();
  }
  return builder;
}

DviFixture simplePages(int pages) {
  return simplePagesBuilder(pages).finish();
}

}  // namespace folvex::test
