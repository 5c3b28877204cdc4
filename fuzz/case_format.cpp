/*
 * Turns a fuzz input into a command line plus file bytes, and builds such inputs from named
 * arguments. Decoding runs through decodeCommandLine, which splits off the header and lets a
 * HeaderReader consume it byte by byte, one argument after another; decodeCase then confines the
 * file names and makes the gap. CaseEncoder goes the other way: its methods append to one shared
 * header_, and finish puts the length byte in front and the file behind. Nothing in the header
 * marks where a field ends, so both sides must handle the same fields in the same order.
 */
#include "fuzz/case_format.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "fuzz/dvi_bytes.hpp"

// Each part of the grammar is read and then written, one beside the other.

namespace folvex::fuzz {
namespace {

constexpr std::size_t kMaxArgs = 10;  // two more than the program accepts

// Sixteen entries, so that tail() can index with four bits and no range check.
constexpr std::array<std::string_view, 16> kJunk = {
    ",", ".", "..", ":", "(", ")", "x", "@", "-", " ", "in", "pt", "0", ",,", "(@", "\t"};
// The position is what the header stores: HeaderReader::dimension indexes this table and
// CaseEncoder::layout searches it. Reordering it changes the meaning of inputs already saved. The
// empty entry stands for a number with no unit.
constexpr std::array<std::string_view, 11> kUnitChoices = {
    "cm", "pt", "pc", "mm", "sp", "bp", "dd", "cc", "in", "", "xy"};
// The encoder writes 0 for no sign and 1 for a minus, so the first two entries must keep their
// places.
constexpr std::array<std::string_view, 4> kSigns = {"", "-", "+", " "};
// The first entry has to be the proper closer: the encoder writes a plain 2 for "(@k)", which
// leaves the closer bits zero.
constexpr std::array<std::string_view, 4> kClosers = {")", ")", "]", ""};

// A cursor over the header, which it views without owning. Each method takes exactly the bytes of
// its own field and leaves pos_ at the next one. Since a zero byte means no prefix, no sign, the
// number 0 and no tail, a header cut off anywhere still decodes to a complete argument.
class HeaderReader {
 public:
  explicit HeaderReader(std::span<const std::uint8_t> header) : header_(header) {}
  bool done() const { return pos_ >= header_.size(); }
  std::uint8_t next() { return pos_ < header_.size() ? header_[pos_++] : 0; }

  std::string number();
  std::string prefix();
  std::string tail();
  std::string pageValue();
  std::string signedValue();
  std::string rangeList();
  std::string dimension();
  std::string layout();

 private:
  std::span<const std::uint8_t> header_;
  std::size_t pos_ = 0;
};

// Returns the position just past the digits that start at pos, or pos itself when there are none,
// which callers use to detect a missing number.
std::size_t digitRun(const std::string& text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
    ++end;
  }
  return end;
}

}  // namespace

// The variant must lie in 0 to 15, as the cast drops higher bits. kOutFull, for instance, gives 1
// | (10 << 4) = 161.
void CaseEncoder::kind(ArgKind k, int variant) {
  header_.push_back(static_cast<std::uint8_t>(k | (variant << 4)));
}

// ---------------------------------------------------------------------------------------------
// Numbers

// The mode in the low two bits: a small value, 16 bits, 32 bits, or a run of decimal digits
// (up to 15, possibly none) for leading zeros, overflow and missing numbers.
std::string HeaderReader::number() {
  const std::uint8_t m = next();
  switch (m & 3) {
    case 0:
      return std::to_string(m >> 2);
    case 1: {
      // Read in a statement of its own because C++ does not fix the order in which the operands of
      // + are evaluated. The bytes 1, 1, 44 give 1 * 256 + 44 = 300.
      const unsigned hi = next();
      return std::to_string(hi * 256 + next());
    }
    case 2: {
      std::uint32_t v = 0;
      for (int k = 0; k < 4; ++k) {
        v = (v << 8) | next();
      }
      return std::to_string(v);
    }
    default: {
      std::string text;
      for (int k = (m >> 2) & 15; k > 0; --k) {
        // The remainder turns any byte into a digit; the encoder stores 0 to 9, which pass through
        // unchanged.
        text += static_cast<char>('0' + next() % 10);
      }
      return text;
    }
  }
}

// Picks the shortest mode that holds the value: 7 becomes the single byte 28, and 70000 becomes 2,
// 0, 1, 17, 112, high byte first.
void CaseEncoder::number(std::uint64_t value) {
  if (value < 64) {
    header_.push_back(static_cast<std::uint8_t>(value << 2));
  } else if (value < 65536) {
    header_.push_back(1);
    header_.push_back(static_cast<std::uint8_t>(value >> 8));
    header_.push_back(static_cast<std::uint8_t>(value & 0xFF));
  } else if (value <= 0xFFFFFFFFU) {
    header_.push_back(2);
    for (int shift = 24; shift >= 0; shift -= 8) {
      header_.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
    }
  } else {
    // A value above 32 bits has at least ten digits, so digits() writes it out and does not call
    // back here. More than 15 digits make it throw.
    digits(std::to_string(value));
  }
}

// Keeps the exact spelling, which number() cannot do for an empty text or leading zeros. "007"
// becomes 15, 0, 0, 7: mode 3 with length 3 above it, then the digits. The text must consist of
// decimal digits.
void CaseEncoder::digits(const std::string& text) {
  // Under ten digits the value fits every step of number() and stays below its 32-bit limit, so
  // the two methods cannot call each other in a loop.
  if (!text.empty() && text.size() < 10 && (text[0] != '0' || text.size() == 1)) {
    number(std::stoull(text));
    return;
  }
  if (text.size() > 15) {
    throw std::length_error("more than 15 digits: " + text);
  }
  header_.push_back(static_cast<std::uint8_t>(3 | (text.size() << 2)));
  for (const char d : text) {
    header_.push_back(static_cast<std::uint8_t>(d - '0'));
  }
}

// ---------------------------------------------------------------------------------------------
// Page values (-f, -l) and counts (-n)

// "", "@", "(@k" plus a closer (possibly none), or a stray "(".
std::string HeaderReader::prefix() {
  // The low two bits choose the form, the next two the closer: 2 gives "(@k)", while 10 gives
  // "(@k]".
  const std::uint8_t p = next();
  switch (p & 3) {
    case 0:
      return "";
    case 1:
      return "@";
    case 2:
      return "(@" + number() + std::string(kClosers[(p >> 2) & 3]);
    default:
      return "(";
  }
}

std::string HeaderReader::tail() {
  const std::uint8_t t = next();
  // Junk needs the high bit, so a zero byte means none: 0x83 appends ":", 3 appends nothing.
  return (t & 0x80) != 0 ? std::string(kJunk[t & 15]) : "";
}

// Takes prefix, sign, number and tail in that order, the one in which CaseEncoder::page writes
// them. Each read is its own statement to keep it so.
std::string HeaderReader::pageValue() {
  std::string text = prefix();
  text += kSigns[next() & 3];
  text += number();
  return text + tail();
}

std::string HeaderReader::signedValue() {
  std::string text(kSigns[next() & 3]);
  text += number();
  return text + tail();
}

// Any letter but 'f' is encoded as -l. The prefix must be "", "@" or "(@k)" with its closing
// bracket. page('f', "", 7) appends 2, 0, 0, 28, 0.
CaseEncoder& CaseEncoder::page(char letter, const std::string& prefix, std::int64_t value,
                               bool separate) {
  kind(letter == 'f' ? kFirstPage : kLastPage, separate ? 1 : 0);
  if (prefix.empty()) {
    header_.push_back(0);
  } else if (prefix == "@") {
    header_.push_back(1);
  } else {  // "(@k)"
    header_.push_back(2);
    // Cuts two characters in front and one behind: "(@12)" has five, which leaves the two of "12".
    digits(prefix.substr(2, prefix.size() - 3));
  }
  header_.push_back(value < 0 ? 1 : 0);
  number(static_cast<std::uint64_t>(value < 0 ? -value : value));
  // The zero has to be written although it adds no text; without it the decoder would take the
  // next argument's kind byte as this one's tail.
  noTail();
  return *this;
}

// Like page() but without a prefix byte, to match signedValue().
CaseEncoder& CaseEncoder::maxPages(std::int64_t value, bool separate) {
  kind(kMaxPages, separate ? 1 : 0);
  header_.push_back(value < 0 ? 1 : 0);
  number(static_cast<std::uint64_t>(value < 0 ? -value : value));
  noTail();
  return *this;
}

// ---------------------------------------------------------------------------------------------
// Range lists (-i, -x)

std::string HeaderReader::rangeList() {
  // The low three bits are the count and 7 is an escape to long lists: 23 has 7 in the low bits
  // and 2 above, giving 38 + 2 = 40 ranges.
  const std::uint8_t c = next();
  int count = c & 7;
  if (count == 7) {
    count = 38 + (c >> 3) % 5;  // around the 40-range limit
  }
  std::string text;
  for (int k = 0; k < count; ++k) {
    if (k > 0) {
      text += ',';
    }
    // Read before the first end, since bit 0 decides whether ".." and a second end follow.
    const std::uint8_t shape = next();
    text += prefix();
    text += number();
    if ((shape & 1) != 0) {
      text += "..";
      text += prefix();
      text += number();
    }
  }
  return text + tail();
}

CaseEncoder& CaseEncoder::ranges(char letter, const std::string& list, bool separate) {
  kind(letter == 'i' ? kInclude : kExclude, separate ? 1 : 0);
  std::vector<std::string> items;
  // The <= lets an empty last item through, so "1," gives two items and an empty list gives one.
  // After the last item start is size + 1, which ends the loop.
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    items.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  // Seven would set all three count bits, which rangeList() expands to 38 or more.
  if (items.size() > 6) {
    throw std::length_error("more than six ranges: " + list);
  }
  header_.push_back(static_cast<std::uint8_t>(items.size()));
  // Writes one end of a range as prefix byte and number, and moves pos behind it so that a second
  // call can go on from there. pos may equal the item's size: item[pos] is then the null character
  // and counts as no prefix.
  const auto end = [this](const std::string& item, std::size_t& pos) {
    if (item.compare(pos, 2, "(@") == 0) {
      const std::size_t k = digitRun(item, pos + 2);
      header_.push_back(2);
      digits(item.substr(pos + 2, k - pos - 2));
      pos = k + 1;
    } else if (item[pos] == '@') {
      header_.push_back(1);
      ++pos;
    } else {
      header_.push_back(0);
    }
    const std::size_t stop = digitRun(item, pos);
    // An empty run is still written, as a digit string of length zero, because rangeList() reads a
    // number for every end. This is how "..5" keeps its missing start.
    digits(item.substr(pos, stop - pos));
    pos = stop;
  };
  for (const std::string& item : items) {
    const bool pair = item.find("..") != std::string::npos;
    header_.push_back(pair ? 1 : 0);
    std::size_t pos = 0;
    end(item, pos);
    if (pair) {
      // Steps over the "..", at which the first call has stopped: in "0012.." pos goes from 4 to
      // 6, the end of the item, and the second end is empty.
      pos += 2;
      end(item, pos);
    }
  }
  noTail();
  return *this;
}

// ---------------------------------------------------------------------------------------------
// Layouts (-m)

std::string HeaderReader::dimension() {
  const std::uint8_t s = next();
  // The extra remainder maps 3 to 0, so a dimension gets no sign or "-" or "+", but not the space.
  std::string text(kSigns[(s & 3) % 3]);
  text += number();
  if ((s & 4) != 0) {
    text += '.';
    text += number();
  }
  // For "5.5in" the leading byte is 4 | (8 << 3) = 68, followed by 20 and 20 for the two fives.
  text += kUnitChoices[(s >> 3) % kUnitChoices.size()];
  return text;
}

std::string HeaderReader::layout() {
  const std::uint8_t b = next();
  std::string text;
  if ((b & 1) != 0) {
    text += number();
    text += ':';
  }
  // As in rangeList(), 7 is an escape: 47 has the modulo bit, 7 as its count and 2 in the high
  // bits, giving 30 + 2 = 32 entries.
  int count = (b >> 1) & 7;
  if (count == 7) {
    count = 30 + (b >> 4) % 4;  // around the 32-entry limit
  }
  for (int k = 0; k < count; ++k) {
    // Bits 0 to 2 add a part (minus, number, offset), while bits 3 to 5 leave out a comma or
    // bracket. An encoder that sets only the first three therefore gets well-formed text.
    const std::uint8_t f = next();
    if (k > 0 && (f & 32) == 0) {
      text += ',';
    }
    if ((f & 1) != 0) {
      text += '-';
    }
    if ((f & 2) != 0) {
      text += number();
    }
    if ((f & 4) != 0) {
      text += '(';
      text += dimension();
      if ((f & 8) == 0) {
        text += ',';
      }
      text += dimension();
      if ((f & 16) == 0) {
        text += ')';
      }
    }
  }
  return text + tail();
}

CaseEncoder& CaseEncoder::layout(const std::string& pattern, bool separate) {
  kind(kLayout, separate ? 1 : 0);
  std::size_t pos = 0;
  const std::size_t colon = pattern.find(':');
  // The entry count is known only after splitting, but its byte comes first, so a slot is reserved
  // here and filled in later. It is kept as an index because push_back may reallocate header_ and
  // invalidate a pointer.
  const std::size_t modeAt = header_.size();
  header_.push_back(0);
  if (colon != std::string::npos) {
    header_[modeAt] = 1;
    digits(pattern.substr(0, colon));
    pos = colon + 1;
  }
  std::vector<std::string> items;
  int depth = 0;
  std::size_t start = pos;
  // Splits at commas outside brackets only, so "1(5.5in,0in)" stays one entry. Running to i ==
  // size closes the last entry without a special case after the loop.
  for (std::size_t i = pos; i <= pattern.size(); ++i) {
    if (i == pattern.size() || (pattern[i] == ',' && depth == 0)) {
      if (i > start) {
        items.push_back(pattern.substr(start, i - start));
      }
      start = i + 1;
    } else if (pattern[i] == '(') {
      ++depth;
    } else if (pattern[i] == ')') {
      --depth;
    }
  }
  if (items.size() > 6) {
    throw std::length_error("more than six layout entries: " + pattern);
  }
  // Combined with |, as the slot may already hold the modulo bit: "2:0,1(5.5in,0in)" gives 1 | (2
  // << 1) = 5.
  header_[modeAt] = static_cast<std::uint8_t>(header_[modeAt] | (items.size() << 1));
  const auto dimension = [this](const std::string& text) {
    std::size_t p = 0;
    std::uint8_t s = 0;
    if (text[p] == '-') {
      s = 1;
      ++p;
    }
    const std::size_t intEnd = digitRun(text, p);
    std::string fraction;
    std::size_t q = intEnd;
    if (q < text.size() && text[q] == '.') {
      s |= 4;
      const std::size_t fracEnd = digitRun(text, q + 1);
      fraction = text.substr(q + 1, fracEnd - q - 1);
      q = fracEnd;
    }
    // All that follows the number must match a table entry exactly; "1" leaves an empty unit,
    // which is found as well.
    const std::string unit = text.substr(q);
    std::size_t u = 0;
    while (u < kUnitChoices.size() && kUnitChoices[u] != unit) {
      ++u;
    }
    if (u == kUnitChoices.size()) {
      // The bytes of the argument so far are already in header_, so after a throw the encoder must
      // be discarded, not continued.
      throw std::invalid_argument("unknown unit: " + text);
    }
    header_.push_back(static_cast<std::uint8_t>(s | (u << 3)));
    digits(text.substr(p, intEnd - p));
    if ((s & 4) != 0) {
      digits(fraction);
    }
  };
  for (const std::string& item : items) {
    std::size_t p = 0;
    std::uint8_t f = 0;
    const std::size_t flagAt = header_.size();
    header_.push_back(0);
    if (item[p] == '-') {
      f |= 1;
      ++p;
    }
    const std::size_t numEnd = digitRun(item, p);
    // Here a missing number is a clear flag bit with no byte behind it, unlike in ranges().
    // "-2(1pt,2.25bp)" sets all three bits, f = 7.
    if (numEnd > p) {
      f |= 2;
      digits(item.substr(p, numEnd - p));
    }
    if (numEnd < item.size() && item[numEnd] == '(') {
      f |= 4;
      // An offset must have both the comma and the closing bracket, since the two substrings are
      // cut at them.
      const std::size_t comma = item.find(',', numEnd);
      const std::size_t close = item.find(')', numEnd);
      dimension(item.substr(numEnd + 1, comma - numEnd - 1));
      dimension(item.substr(comma + 1, close - comma - 1));
    }
    header_[flagAt] = f;
  }
  noTail();
  return *this;
}

// ---------------------------------------------------------------------------------------------
// File names

namespace {

std::string inputName(int variant, const Paths& paths) {
  switch (variant % 4) {
    case 0:
      return paths.input;
    case 1:
      return paths.dir + "/in";
    case 2:
      return paths.dir + "/missing";
    default:
      return paths.dir + "/.";
  }
}

std::string outputName(int variant, const Paths& paths) {
  // Variants 12 to 15 wrap round to the first four names. kStdoutFails would land in the default
  // branch, so decodeCommandLine handles it before calling.
  switch (variant % 12) {
    case kOutFifo:
      return paths.output;
    case kOutFifoBare:
      return paths.dir + "/out";
    case kOutNoDirectory:
      return paths.dir + "/none/out.dvi";
    case kOutIsInput:
      return paths.input;
    case kOutDirectory:
      return paths.dir + "/.";
    case kOutFresh:
      return paths.fresh;
    case kOutKeep:
      return paths.keep;
    case kOutNamed:
      return paths.named;
    case kOutLink:
      return paths.link;
    case kOutDangling:
      return paths.dangling;
    default:
      return paths.full;
  }
}

}  // namespace

CaseEncoder& CaseEncoder::input(int variant) {
  kind(kInputName, variant);
  return *this;
}

CaseEncoder& CaseEncoder::output(OutputName name) {
  kind(kOutputName, name);
  return *this;
}

CaseEncoder& CaseEncoder::failingStdout(std::uint8_t after64) {
  // Shares the kind byte of the output names but is followed by one more byte, which the decoder
  // reads for this variant alone.
  kind(kOutputName, kStdoutFails);
  header_.push_back(after64);
  return *this;
}

// ---------------------------------------------------------------------------------------------
// The command line

FuzzCase decodeCommandLine(std::span<const std::uint8_t> data, const Paths& paths) {
  FuzzCase c;
  // The length is cut to what is there: a first byte of 200 in 50 bytes of data gives a 49-byte
  // header and an empty file. Empty data is tested first because size() - 1 would wrap round.
  const std::size_t h = data.empty() ? 0 : std::min<std::size_t>(data[0], data.size() - 1);
  HeaderReader r(data.subspan(data.empty() ? 0 : 1, h));
  // A view into data, which must therefore outlive the case.
  c.file = data.subspan(data.empty() ? 0 : 1 + h);
  const auto option = [&](char letter, std::uint8_t variant, std::string value) {
    std::string flag = std::string("-") + letter;
    if ((variant & 1) != 0) {
      c.args.push_back(flag);
      c.args.push_back(std::move(value));
    } else {
      c.args.push_back(flag + value);
    }
  };
  // Every pass consumes at least one byte, so the loop ends even when kinds add no argument. The
  // limit is tested before an argument is read; an option with a separate value that starts at
  // nine brings the list to eleven.
  while (!r.done() && c.args.size() < kMaxArgs) {
    const std::uint8_t b = r.next();
    const auto variant = static_cast<std::uint8_t>(b >> 4);
    // Four bits give 16 values and each has an enumerator and a case, so no default is needed.
    switch (static_cast<ArgKind>(b & 15)) {
      case kInputName:
        c.args.push_back(inputName(variant, paths));
        break;
      case kOutputName:
        if (variant % 12 == kStdoutFails) {
          c.stdoutFailsAfter = std::size_t{r.next()} * 64;
        } else {
          c.args.push_back(outputName(variant, paths));
        }
        break;
      case kFirstPage:
        option('f', variant, r.pageValue());
        break;
      case kLastPage:
        option('l', variant, r.pageValue());
        break;
      case kMaxPages:
        option('n', variant, r.signedValue());
        break;
      case kInclude:
        option('i', variant, r.rangeList());
        break;
      case kExclude:
        option('x', variant, r.rangeList());
        break;
      case kLayout:
        option('m', variant, r.layout());
        break;
      case kQuiet:
        c.args.push_back((variant & 1) != 0 ? "-Q" : "-q");
        break;
      case kReverse:
        c.args.push_back((variant & 1) != 0 ? "-R" : "-r");
        break;
      case kHelp:
        c.args.push_back("-?");
        break;
      case kLetter:
        c.args.push_back(std::string("-") + static_cast<char>(r.next()));
        break;
      case kLiteral: {
        std::string text = "-";
        // The length byte is read once, in the initialiser; the loop then takes 0 to 23 bytes.
        for (int n = r.next() % 24; n > 0; --n) {
          text += static_cast<char>(r.next());
        }
        c.args.push_back(std::move(text));
        break;
      }
      case kDash:
        c.args.push_back("-");
        break;
      case kEmpty:
        c.args.push_back("");
        break;
      case kStdoutIsInput:
        if (variant == 0) {
          c.stdoutIsInput = true;
        } else {
          // The second byte adds at most 255 * 61 = 15555, less than one step of 40960, so each
          // variant covers its own range of sizes. Variant 0 reads no second byte.
          c.gap = std::size_t{variant} * 40960 + std::size_t{r.next()} * 61;
        }
        break;
    }
  }
  return c;
}

CaseEncoder& CaseEncoder::flag(char letter) {
  switch (letter) {
    case 'q':
    case 'Q':
      kind(kQuiet, letter == 'Q' ? 1 : 0);
      break;
    case 'r':
    case 'R':
      kind(kReverse, letter == 'R' ? 1 : 0);
      break;
    case '?':
      kind(kHelp, 0);
      break;
    default:
      kind(kLetter, 0);
      header_.push_back(static_cast<std::uint8_t>(letter));
  }
  return *this;
}

CaseEncoder& CaseEncoder::literal(const std::string& text) {
  // The decoder supplies the '-' itself and takes the length modulo 24, so only texts that survive
  // both are accepted.
  if (text.empty() || text[0] != '-' || text.size() > 24) {
    throw std::invalid_argument("a literal argument is '-' and at most 23 more bytes: " + text);
  }
  kind(kLiteral, 0);
  header_.push_back(static_cast<std::uint8_t>(text.size() - 1));
  header_.insert(header_.end(), text.begin() + 1, text.end());
  return *this;
}

CaseEncoder& CaseEncoder::dash() {
  kind(kDash, 0);
  return *this;
}

CaseEncoder& CaseEncoder::empty() {
  kind(kEmpty, 0);
  return *this;
}

CaseEncoder& CaseEncoder::stdoutIsInput() {
  kind(kStdoutIsInput, 0);
  return *this;
}

// The variant must be 1 to 15: for 0 the decoder reads no further byte and would take fine as the
// next argument's kind.
CaseEncoder& CaseEncoder::gapBeforePostamble(int variant, std::uint8_t fine) {
  kind(kStdoutIsInput, variant);
  header_.push_back(fine);
  return *this;
}

std::vector<std::uint8_t> CaseEncoder::finish(std::span<const std::uint8_t> file) const {
  // The length is stored in one byte, so 255 is the most it can tell.
  if (header_.size() > 255) {
    throw std::length_error("fuzz header longer than 255 bytes");
  }
  std::vector<std::uint8_t> data;
  data.reserve(1 + header_.size() + file.size());
  data.push_back(static_cast<std::uint8_t>(header_.size()));
  data.insert(data.end(), header_.begin(), header_.end());
  data.insert(data.end(), file.begin(), file.end());
  return data;
}

// ---------------------------------------------------------------------------------------------
// The case as it runs

namespace {

// The file with `gap` zero bytes before its postamble and the postamble pointer moved to match;
// unchanged without a trailer. Everything before the gap keeps its position.
std::vector<std::uint8_t> spreadFile(std::span<const std::uint8_t> file, std::size_t gap) {
  const std::optional<Trailer> t = findTrailer(file);
  // Without a usable postamble position there is nowhere to put the gap, and a plain copy is
  // returned.
  if (!t || t->postAt < 0) {
    return {file.begin(), file.end()};
  }
  const auto at = static_cast<std::size_t>(t->postAt);
  std::vector<std::uint8_t> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
  out.resize(out.size() + gap, 0);
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
  // The pointer moves with the gap too when the postamble stands before it.
  const std::size_t pointerAt = t->pointerAt + (t->pointerAt >= at ? gap : 0);
  const std::size_t moved = at + gap;
  for (int k = 0; k < 4; ++k) {
    // Four bytes, high byte first, as DVI stores its numbers: a postamble moved from 100 by 40960
    // stands at 41060, written 0, 0, 160, 100.
    out[pointerAt + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(moved >> (24 - 8 * k));
  }
  return out;
}

}  // namespace

FuzzCase decodeCase(std::span<const std::uint8_t> data, const Paths& paths) {
  FuzzCase c = decodeCommandLine(data, paths);
  confine(c.args, paths);
  if (c.gap > 0) {
    c.spread = spreadFile(c.file, c.gap);
    // Set only once spread has its final contents, since reassigning the vector would leave the
    // view behind. Moving the case hands over the vector's buffer, so the view stays valid.
    c.file = c.spread;
  }
  return c;
}

}  // namespace folvex::fuzz
