// Test fixtures: DVI files assembled command by command.
//
// The builder writes exactly the commands it is given, so a test can produce valid files as
// well as damaged ones. Only the bookkeeping that is tedious by hand (bop back-pointers, the
// postamble fields, the trailer padding) is computed, and every computed value can be overridden.
// All encoding here is independent of the program under test on purpose: a shared encoder would
// let the same mistake pass on both sides. Only the opcodes' names are shared, and
// dvi_format_test.cpp holds them to the numbers of the published format.

#ifndef FOLVEX_TESTS_SUPPORT_DVI_BUILDER_HPP_
#define FOLVEX_TESTS_SUPPORT_DVI_BUILDER_HPP_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dvi_in/dvi_format.hpp"

namespace folvex::test {

using Bytes = std::vector<std::uint8_t>;

// TeX's usual units: 10^-7 m per sp, expressed as num/den.
inline constexpr std::int64_t kDefaultNum = 25400000;
inline constexpr std::int64_t kDefaultDen = 473628672;
inline constexpr std::int64_t kDefaultMag = 1000;
// Letter paper in sp; generous enough that DVI readers do not warn about the fixtures' moves.
inline constexpr std::int64_t kDefaultMaxV = 52099154;  // 11in
inline constexpr std::int64_t kDefaultMaxH = 40258437;  // 8.5in
inline constexpr std::int32_t kTenPoints = 655360;
// The real checksum of cmr10.tfm, so DVI readers that load the TFM accept fixtures without
// complaint.
inline constexpr std::uint32_t kCmr10Checksum = 0x4BF16079;

// `value` as `width` (1-4) big-endian bytes. Accepts anything that fits the field as either a
// signed or an unsigned number, and throws std::invalid_argument otherwise, because a silently
// wrapped value in a fixture is a test bug that is hard to see.
Bytes bigEndian(std::int64_t value, int width);
std::uint32_t readUnsigned(std::span<const std::uint8_t> bytes, std::size_t pos, int width);
std::int32_t readSigned(std::span<const std::uint8_t> bytes, std::size_t pos, int width);

// A complete fnt_def1..fnt_def4 command, for postamble extras and other hand-made placements.
Bytes fontDefBytes(int width, std::int64_t n, std::string_view name, std::uint32_t checksum,
                   std::int32_t size, std::int32_t designSize, std::string_view area = "");
// `count` nop commands.
Bytes nops(std::size_t count);
// Any opcode from 128 up that has a fixed length, with parameters of any value.
void appendFixedLengthCommand(std::mt19937& rng, Bytes& bytes);

Bytes readFile(const std::filesystem::path& path);

// A file in the system temporary directory, removed again when this object goes away.
class TempFile {
 public:
  // Creates a fresh, uniquely named file holding `contents`.
  explicit TempFile(std::span<const std::uint8_t> contents = {}, std::string_view suffix = ".dvi");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;

  const std::filesystem::path& path() const { return path_; }
  Bytes read() const { return readFile(path_); }

 private:
  void remove() noexcept;

  std::filesystem::path path_;
};

// A built file plus where its parts landed. The damage helpers change the bytes only: recorded
// offsets keep describing the file as it was built, which is what a test damaging a field wants.
class DviFixture {
 public:
  DviFixture() = default;
  explicit DviFixture(Bytes bytes) : bytes_(std::move(bytes)) {}

  const Bytes& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

  // Offsets; each throws std::out_of_range when the part was not written.
  std::size_t bopAt(int page) const;  // 1-based
  int pageCount() const { return static_cast<int>(bops_.size()); }
  std::size_t postAt() const;
  std::size_t postPostAt() const;
  std::size_t fontDefAt(std::int64_t font) const;  // the font's definition in the postamble
  std::size_t at(std::string_view mark) const;

  std::uint32_t unsignedAt(std::size_t pos, int width) const;
  std::int32_t signedAt(std::size_t pos, int width) const;

  // Big-endian overwrites of existing bytes.
  DviFixture& poke1(std::size_t pos, std::int64_t value) { return poke(pos, value, 1); }
  DviFixture& poke2(std::size_t pos, std::int64_t value) { return poke(pos, value, 2); }
  DviFixture& poke4(std::size_t pos, std::int64_t value) { return poke(pos, value, 4); }
  DviFixture& poke(std::size_t pos, std::int64_t value, int width);
  DviFixture& truncate(std::size_t newSize);
  DviFixture& append(std::span<const std::uint8_t> extra);
  DviFixture& append(std::initializer_list<std::uint8_t> extra) {
    return append(std::span<const std::uint8_t>(extra.begin(), extra.size()));
  }
  DviFixture& erase(std::size_t pos, std::size_t count);
  DviFixture& insert(std::size_t pos, std::span<const std::uint8_t> extra);

  void writeTo(const std::filesystem::path& path) const;
  TempFile tempFile(std::string_view suffix = ".dvi") const { return TempFile(bytes_, suffix); }

 private:
  friend class DviBuilder;

  Bytes bytes_;
  std::vector<std::size_t> bops_;
  std::optional<std::size_t> post_;
  std::optional<std::size_t> postPost_;
  std::map<std::int64_t, std::size_t> fontDefs_;
  std::map<std::string, std::size_t, std::less<>> marks_;
};

// Overrides for what DviBuilder::finish() would otherwise compute. Every member has an
// initializer so designated initializers can name just the ones a test cares about.
struct FinishOptions {
  std::optional<std::int64_t> p = std::nullopt;    // default: the last bop, or -1 without pages
  std::optional<std::int64_t> num = std::nullopt;  // default: num/den/mag as given to preamble()
  std::optional<std::int64_t> den = std::nullopt;
  std::optional<std::int64_t> mag = std::nullopt;
  std::optional<std::int64_t> l = std::nullopt;  // default: kDefaultMaxV
  std::optional<std::int64_t> u = std::nullopt;  // default: kDefaultMaxH
  std::optional<std::int64_t> s = std::nullopt;  // default: deepest push nesting seen inside pages
  std::optional<std::int64_t> t = std::nullopt;  // default: number of bop commands
  // Which registered fonts the postamble defines, in this order; default: all, in registration
  // order.
  std::optional<std::vector<std::int64_t>> fonts = std::nullopt;
  Bytes beforeFontDefs = {};                     // right after the t field
  Bytes betweenFontDefs = {};                    // between each two consecutive font definitions
  Bytes afterFontDefs = {};                      // after the last font definition, before post_post
  std::optional<std::int64_t> q = std::nullopt;  // default: where post begins
  std::optional<std::uint8_t> id = std::nullopt;  // default: 3 once dir() was used, else 2
  // Exact number of 223 bytes; default: four, then as many as make the length a multiple of 4.
  std::optional<std::size_t> padding = std::nullopt;
  Bytes trailing = {};         // after everything else, even when parts are omitted
  bool omitTrailer = false;    // stop after afterFontDefs: no post_post, q, id or padding
  bool omitPostamble = false;  // stop after the pages: no post at all
};

class DviBuilder {
 public:
  DviBuilder& preamble(std::int64_t num = kDefaultNum, std::int64_t den = kDefaultDen,
                       std::int64_t mag = kDefaultMag, std::string_view comment = "fixture");

  // Up to ten counts, the rest are 0. The back-pointer defaults to the previous bop, or -1.
  DviBuilder& bop(const std::vector<std::int32_t>& counts = {},
                  std::optional<std::int64_t> backPointer = std::nullopt);
  DviBuilder& eop() { return byte(op::eop); }

  DviBuilder& setChars(std::string_view text);        // set_char_0..127, one per character
  DviBuilder& setChar(int width, std::int64_t code);  // set1..set4
  DviBuilder& put(int width, std::int64_t code);      // put1..put4
  DviBuilder& setRule(std::int64_t height, std::int64_t width);
  DviBuilder& putRule(std::int64_t height, std::int64_t width);
  DviBuilder& nop(std::size_t count = 1);
  DviBuilder& push();
  DviBuilder& pop();
  DviBuilder& right(int width, std::int64_t value);  // width 1-4
  DviBuilder& down(int width, std::int64_t value);   // width 1-4
  // Width 0 gives w0/x0/y0/z0 and ignores `value`.
  DviBuilder& w(int width, std::int64_t value = 0) { return spacing(op::w0, width, value); }
  DviBuilder& x(int width, std::int64_t value = 0) { return spacing(op::x0, width, value); }
  DviBuilder& y(int width, std::int64_t value = 0) { return spacing(op::y0, width, value); }
  DviBuilder& z(int width, std::int64_t value = 0) { return spacing(op::z0, width, value); }
  // fnt_num_n up to 63, otherwise the narrowest of fnt1..fnt4 that holds n.
  DviBuilder& fnt(std::int64_t n);
  DviBuilder& fntCmd(int width, std::int64_t n);  // fnt1..fnt4 exactly
  // xxx1..xxx4. `declaredLength` replaces the length field, for damaged specials.
  DviBuilder& special(std::string_view text, int width = 1,
                      std::optional<std::int64_t> declaredLength = std::nullopt);
  DviBuilder& fontDef(int width, std::int64_t n, std::string_view name, std::uint32_t checksum,
                      std::int32_t size, std::int32_t designSize, std::string_view area = "");
  // pTeX's dir: 0 horizontal, 1 vertical, 3 the other vertical; any byte is written as given.
  // A file that has one gets pTeX's identifier 3 in its trailer unless finish() is told otherwise.
  DviBuilder& dir(int direction);

  // Registers a font for the postamble; emitFontDef() also writes it at the current position.
  DviBuilder& defineFont(std::int64_t n, std::string_view name, std::uint32_t checksum = 0,
                         std::int32_t size = kTenPoints, std::int32_t designSize = kTenPoints,
                         std::string_view area = "");
  DviBuilder& emitFontDef(std::int64_t n);

  DviBuilder& byte(std::int64_t value);
  DviBuilder& raw(std::span<const std::uint8_t> bytes);
  DviBuilder& raw(std::initializer_list<std::uint8_t> bytes) {
    return raw(std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
  }

  // Remembers the current position as DviFixture::at(name).
  DviBuilder& mark(std::string_view name);

  std::size_t size() const { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }
  int pageCount() const { return static_cast<int>(bops_.size()); }

  // Appends the postamble and trailer to a copy of what was built; the builder itself is left
  // as it was, so one set of pages can be finished in several ways.
  DviFixture finish(const FinishOptions& options = {}) const;

 private:
  struct Font {
    std::int64_t number;
    std::string name;
    std::uint32_t checksum;
    std::int32_t size;
    std::int32_t designSize;
    std::string area;
  };

  DviBuilder& command(std::uint8_t first, int width, std::int64_t value);
  DviBuilder& spacing(std::uint8_t zeroOpcode, int width, std::int64_t value);
  const Font& font(std::int64_t n) const;

  Bytes bytes_;
  std::vector<std::size_t> bops_;
  std::vector<Font> fonts_;
  std::map<std::string, std::size_t, std::less<>> marks_;
  std::int64_t num_ = kDefaultNum;
  std::int64_t den_ = kDefaultDen;
  std::int64_t mag_ = kDefaultMag;
  int depth_ = 0;
  int maxDepth_ = 0;
  bool usesDir_ = false;
};

// `pages` small valid pages (counts {k}), each selecting cmr10 and setting a few characters;
// the font is defined on the first page and in the postamble.
DviBuilder simplePagesBuilder(int pages);
DviFixture simplePages(int pages);

}  // namespace folvex::test

#endif  // FOLVEX_TESTS_SUPPORT_DVI_BUILDER_HPP_
