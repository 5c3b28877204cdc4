/*
 * Predicts what one run of a DVI page-selecting program must print and write, then checks the real
 * output against that byte by byte. predictRun reads the arguments into Choices and the input into
 * InputFacts, turns the choices into an ordered list of placements, and copies each page they need
 * as a list of pieces. Parsing and reading give up by throwing Stop, whose text becomes the
 * predicted message. ExpectedOutput then produces the bytes lazily, mostly as spans into the
 * input, so it shares ownership of the input and can be walked once, forwards. OutputMatch pulls
 * those pieces as real output arrives through feed, and finish must come last to notice a missing
 * tail.
 */
#include "fuzz/model.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "dvi_in/dvi_format.hpp"
#include "fuzz/dvi_bytes.hpp"
#include "fuzz/sandbox.hpp"
#include "support/expected_text.hpp"

namespace folvex::fuzz {
namespace {

// The run ends with this message; an empty one stands for the usage text.
struct Stop {
  std::string message;
};

// Besides being thrown by byteAt, this text is set directly by predictRun when the landscape
// special runs past the end of the file.
const std::string kEof = "! unexpected eof on DVI file";
const std::string kOverflow = "! arithmetic overflow in parameter";

// ---------------------------------------------------------------------------------------------
// The command line, read into a plain record of its own

struct Range {
  // Both ends are inclusive. After readInput they are sequence numbers counted from 1, and a range
  // whose low lies above its high matches no page.
  std::int64_t low = 0;
  std::int64_t high = 0;
  std::int64_t lowCount = 0;  // occurrence counts; 0: the end is a sequence number
  std::int64_t highCount = 0;
};

struct Spec {
  // Offset from 0 into a group of modulo pages. It is not compared with modulo, so it can reach
  // into a later group; placements drops what falls past the last page.
  std::int64_t page = 0;
  bool fromEnd = false;
  std::int64_t h = 0;  // sp until the magnification is known, then DVI units
  std::int64_t v = 0;
};

struct Choices {
  // Signed, because with a count it is first a \count0 value to look for, which may be negative;
  // readInput replaces it by a sequence number.
  std::int64_t first = 1;
  std::int64_t firstCount = 0;
  std::int64_t last = 1000000;
  std::int64_t lastCount = 0;
  // Caps the slots that placements walks, before selection, so skipped pages use it up too.
  std::int64_t atMost = 100000;
  std::vector<Range> include;
  std::vector<Range> exclude;
  std::int64_t modulo = 1;
  // One page per output page, unshifted: together with modulo 1 this is the plain copy in input
  // order.
  std::vector<Spec> specs{Spec{}};
  bool quiet = false;
  std::string input;
  // Left unset when no second name is given; the output is then whatever file the caller names as
  // standard output.
  std::optional<std::string> output;
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A position in one argument; past its end it reads as '\0', like the end of a C string.
struct Text {
  std::string s;
  std::size_t p = 0;
  // Looks ahead without a bounds check by the caller. The arguments were cut at their first NUL,
  // so a '\0' here can only mean the end.
  char at(std::size_t k = 0) const { return p + k < s.size() ? s[p + k] : '\0'; }
  bool done() const { return p >= s.size(); }
};

// Unsigned decimal, refused once it would pass 10^9 + 9.
std::int64_t number(Text& t) {
  std::int64_t v = 0;
  const std::size_t start = t.p;
  while (isDigit(t.at())) {
    // Tested before the digit is added: 100000000 may still take a 9 and become 1000000009, and
    // that value refuses any further digit. Leading zeros keep v at 0 and never trip it.
    if (v > 100000000) {
      throw Stop{kOverflow};
    }
    v = v * 10 + (t.at() - '0');
    ++t.p;
  }
  // Having no digit where a number is required ends in the usage text, which is what an empty Stop
  // means.
  if (t.p == start) {
    throw Stop{};
  }
  return v;
}

// "(@k)" or "@" before a page value; the character after k is skipped unseen, and a value that
// has none there is the usage text.
void occurrence(Text& t, std::int64_t& count) {
  // "(@3)5" gives count 3 and leaves 5 to be read, "@5" gives count 1, and a bare "5" leaves count
  // untouched. A count of 0 from "(@0)5" makes the value a plain sequence number again.
  if (t.at() == '(' && t.at(1) == '@') {
    t.p += 2;
    count = number(t);
    if (t.done()) {
      throw Stop{};
    }
    ++t.p;
  } else if (t.at() == '@') {
    ++t.p;
    count = 1;
  }
}

// As "%ld" reads: blanks, a sign, digits, the rest ignored; values past 32 bits saturate.
void signedValue(Text& t, std::int64_t& target, const char* message) {
  while (t.at() == ' ' || (t.at() >= '\t' && t.at() <= '\r')) {
    ++t.p;
  }
  const bool negative = t.at() == '-';
  if (t.at() == '-' || t.at() == '+') {
    ++t.p;
  }
  // An empty value or a lone sign is accepted and leaves the target as it was, so the default
  // stands.
  if (t.done()) {
    return;
  }
  if (!isDigit(t.at())) {
    throw Stop{message};
  }
  std::int64_t m = 0;
  for (; isDigit(t.at()); ++t.p) {
    // Clamping in every round keeps m * 10 far from 64-bit overflow however many digits follow.
    // The cap is 2^31 so that -2^31 stays reachable; the positive side is lowered by one
    // afterwards, so 99999999999 becomes 2147483647.
    m = std::min<std::int64_t>(m * 10 + (t.at() - '0'), std::int64_t{1} << 31);
  }
  target = negative ? -m : std::min<std::int64_t>(m, (std::int64_t{1} << 31) - 1);
}

// Reads an optional minus, a whole number, an optional fraction and an optional unit, and returns
// scaled points. lastUnit is shared by every -m argument of the command line, so a unit once named
// holds for later dimensions that name none.
std::int64_t dimension(Text& t, std::int64_t& lastUnit) {
  // Sizes in scaled points, 65536 to the point.
  static constexpr std::pair<std::string_view, std::int64_t> kUnits[] = {{"cm", 1864680},
                                                                         {"pt", 65536},
                                                                         {"pc", 786432},
                                                                         {"mm", 186468},
                                                                         {"sp", 1},
                                                                         {"bp", 65782},
                                                                         {"dd", 70124},
                                                                         {"cc", 841489},
                                                                         {"in", 4736286}};
  const bool negative = t.at() == '-';
  if (negative) {
    ++t.p;
  }
  const std::int64_t whole = number(t);
  std::int64_t num = 0;
  std::int64_t den = 1;
  if (t.at() == '.') {
    for (++t.p; isDigit(t.at()); ++t.p) {
      // Three decimals count; further ones are read past but dropped, which bounds den at 1000.
      if (den < 1000) {
        den *= 10;
        num = num * 10 + (t.at() - '0');
      }
    }
  }
  std::int64_t unit = lastUnit;
  // An unknown unit is left unread, so the caller then misses its ',' or ')' and ends in the usage
  // text.
  for (const auto& [name, size] : kUnits) {
    if (t.at() == name[0] && t.at(1) == name[1]) {
      unit = lastUnit = size;
      t.p += 2;
      break;
    }
  }
  // The unit is divided before multiplying, and the remainder is added rounded below. For 1.5in
  // this gives 4736286 + 473628 * 5 = 7104426; the remainder 6 * 5 = 30 over 10 adds 3, making
  // 7104429.
  const std::int64_t sum = whole * unit + unit / den * num;
  // The limit of 2^30 is applied before the rounded remainder and the sign are added.
  if (sum > (std::int64_t{1} << 30)) {
    throw Stop{kOverflow};
  }
  const std::int64_t value = sum + (2 * (unit % den * num) + den) / (2 * den);
  return negative ? -value : value;
}

// Appends to the list, so repeated options add up. A trailing comma is accepted and an empty text
// adds nothing, while two commas in a row leave a number missing and end in the usage text.
void rangeList(Text& t, std::vector<Range>& list, char letter) {
  while (!t.done()) {
    // Checked before the next range is read, so a 41st range gives this message even if it is
    // malformed. The loop over 40 entries in readInput relies on this cap.
    if (list.size() == 40) {
      throw Stop{std::string("! too many page ranges (-") + letter + ")."};
    }
    Range r;
    occurrence(t, r.lowCount);
    r.low = number(t);
    if (t.at() == '.' && t.at(1) == '.') {
      t.p += 2;
      occurrence(t, r.highCount);
      r.high = number(t);
    } else {
      // The count goes along with the value, so "@5" resolves both ends to the same page, the
      // first one numbered 5.
      r.high = r.low;
      r.highCount = r.lowCount;
    }
    list.push_back(r);
    if (t.at() != ',' && !t.done()) {
      throw Stop{std::string("! Bad page range option (-") + letter + ")."};
    }
    if (t.at() == ',') {
      ++t.p;
    }
  }
}

void layout(Text& t, Choices& ch, std::int64_t& lastUnit) {
  // A colon anywhere in the argument means that it must open with the modulo. "2:0,1(5in,0)" sets
  // modulo 2 and two specs, the second shifted right by 5in; without a colon an earlier modulo
  // stays.
  if (t.s.find(':') != std::string::npos) {
    const std::int64_t m = number(t);
    if (t.at() != ':') {
      throw Stop{};
    }
    if (m < 1 || m > 32) {
      throw Stop{"! modulo must lie between 1 and 32"};
    }
    ch.modulo = m;
    ++t.p;
  }
  // The default or an earlier layout is replaced, not extended. If nothing follows, the list stays
  // empty and no page is placed.
  ch.specs.clear();
  while (!t.done()) {
    if (ch.specs.size() == 32) {
      throw Stop{"! too many page specifications"};
    }
    Spec s;
    if (t.at() == '-') {
      s.fromEnd = true;
      ++t.p;
    }
    // The page may be left out and is then 0, so "(1in,0)" merely shifts and a lone "-" counts
    // from the end.
    if (!t.done() && t.at() != '(' && t.at() != ',') {
      s.page = number(t);
    }
    if (t.at() == '(') {
      ++t.p;
      s.h = dimension(t, lastUnit);
      if (t.at() != ',') {
        throw Stop{};
      }
      ++t.p;
      s.v = dimension(t, lastUnit);
      if (t.at() != ')') {
        throw Stop{};
      }
      ++t.p;
    }
    ch.specs.push_back(s);
    // The comma is optional where the next spec can be told apart: "0-1" reads as page 0 and then
    // page 1 from the end.
    if (t.at() == ',') {
      ++t.p;
    }
  }
}

// The file system as the run finds it.
bool statOf(const std::string& name, struct stat& st) {
  return stat(name.c_str(), &st) == 0;
}

// Looks at existence and kind alone, not at permissions.
bool readable(const std::string& name) {
  struct stat st {};
  return statOf(name, st) && !S_ISDIR(st.st_mode);
}

// Whether opening name for writing can succeed: an existing file that is no directory, or a new
// one (also behind a dangling link) in a directory that exists.
bool writable(const std::string& name) {
  struct stat st {};
  if (statOf(name, st)) {
    return !S_ISDIR(st.st_mode);
  }
  // The directory to look in is the part before the last slash: "." for "out.dvi", "a" for
  // "a/out.dvi".
  const std::size_t slash = name.rfind('/');
  return statOf(slash == std::string::npos ? "." : name.substr(0, slash), st) &&
         S_ISDIR(st.st_mode);
}

// Compares device and inode, so two spellings, a hard link or a symbolic link to one file count as
// the same. If either name does not exist the answer is false, which lets a new output file
// through.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return statOf(a, sa) && statOf(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Arguments are handled strictly from left to right, and files are checked the moment they are
// named, because the first failure met decides which message the run ends with.
Choices readCommandLine(const FuzzCase& c, const std::string& standardOutput) {
  std::vector<std::string> args;
  for (const std::string& a : c.args) {
    args.emplace_back(a.c_str());  // the program sees C strings
  }
  // Values given as separate arguments count towards the seven.
  if (args.empty() || args.size() > 7) {
    throw Stop{};
  }
  Choices ch;
  std::int64_t lastUnit = 4736286;  // inches until a unit is named
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument counts as a file name, not as an option.
    if (a.empty() || a[0] != '-') {
      const std::string name = withExtension(a);
      if (ch.input.empty()) {
        ch.input = name;
        if (!readable(name)) {
          throw Stop{"! can't open input file"};
        }
      } else {
        // Every name after the input lands here, so with three names the last one is the output,
        // though each is checked in turn.
        ch.output = name;
        // A name that ends in a '/' is a directory's.
        if ((!a.empty() && a.back() == '/') || !writable(name)) {
          throw Stop{"! can't open output file"};
        }
      }
      continue;
    }
    const char letter = a.size() > 1 ? a[1] : '\0';
    Text t{a.size() > 1 ? a.substr(2) : ""};
    // The value may be attached or follow as the next argument. The test against '\0' has to come
    // first, because strchr also finds the terminator of its string.
    if (letter != '\0' && std::strchr("filmnx", letter) != nullptr && t.s.empty() &&
        i + 1 < args.size()) {
      // Taken whatever it begins with, so that "-f -1" can pass a negative number.
      t.s = args[++i];
    }
    switch (letter) {
      case 'f':
        occurrence(t, ch.firstCount);
        signedValue(t, ch.first, "! Bad first page option (-f).");
        break;
      case 'l':
        occurrence(t, ch.lastCount);
        signedValue(t, ch.last, "! Bad last page option (-l).");
        break;
      case 'n':
        signedValue(t, ch.atMost, "! Bad number of pages option (-n).");
        break;
      case 'i':
        rangeList(t, ch.include, 'i');
        break;
      case 'x':
        rangeList(t, ch.exclude, 'x');
        break;
      case 'm':
        layout(t, ch, lastUnit);
        break;
      case 'q':
      case 'Q':
        // Text after the letter is ignored, here and for -r.
        ch.quiet = true;
        break;
      case 'r':
      case 'R':
        // Changes the first spec as it stands now, so a later -m, which builds new specs, undoes
        // it. The list may be empty after an -m without specs.
        if (!ch.specs.empty()) {
          ch.specs[0].fromEnd = true;
        }
        break;
      case '?':
        throw Stop{};
      // A lone "-" also ends up here, with '\0' as its letter.
      default:
        throw Stop{"! Bad option, not one of filmnqrx?"};
    }
  }
  if (ch.input.empty()) {
    throw Stop{"! no input file specified"};
  }
  const std::string& out = ch.output ? *ch.output : standardOutput;
  if (ch.output && !writable(out)) {
    throw Stop{"! can't open output file"};
  }
  // Without a named output this compares the file behind standard output; an empty name skips the
  // comparison.
  if (!out.empty() && sameFile(out, ch.input)) {
    throw Stop{"! output file is the same as the input file"};
  }
  return ch;
}

// ---------------------------------------------------------------------------------------------
// The input: postamble, pages, fonts

std::uint8_t byteAt(const InputFacts& in, std::int64_t pos) {
  // Negative positions can occur, since a pointer of -1 passes pointerAt, and they end in the same
  // message as reading past the end.
  if (pos < 0 || pos >= static_cast<std::int64_t>(in.bytes.size())) {
    throw Stop{kEof};
  }
  return in.bytes[static_cast<std::size_t>(pos)];
}

// Big-endian, for widths of 1 to 4 bytes; a byte outside the file throws through byteAt.
std::uint32_t unsignedAt(const InputFacts& in, std::int64_t pos, int width) {
  std::uint32_t v = 0;
  for (int k = 0; k < width; ++k) {
    v = (v << 8) | byteAt(in, pos + k);
  }
  return v;
}

// The 32 bits are taken as two's complement, so FF FF FF FF reads as -1.
std::int64_t quadAt(const InputFacts& in, std::int64_t pos) {
  return static_cast<std::int32_t>(unsignedAt(in, pos, 4));
}

std::int64_t pointerAt(const InputFacts& in, std::int64_t pos) {
  const std::int64_t v = quadAt(in, pos);
  // -1 is the DVI mark for "no earlier page" and has to pass. A pointer equal to the file size
  // passes too, and the next read there then fails with the end-of-file message.
  if (v < -1 || v > static_cast<std::int64_t>(in.bytes.size())) {
    throw Stop{"! dvi file malformed; impossible pointer"};
  }
  return v;
}

// A length in DVI units at magnification mag: x * 1000 / mag, halves away from zero.
std::int64_t scaled(std::int64_t x, std::int64_t mag) {
  const std::int64_t a = x < 0 ? -x : x;
  // Adding mag before dividing by 2 * mag rounds halves up on the absolute value. 7104429 at mag
  // 2000 is 3552214.5 and becomes 3552215; at -7104429 the sign put back gives -3552215.
  const std::int64_t r = (a * 1000 * 2 + mag) / (2 * mag);
  const std::int64_t v = x < 0 ? -r : r;
  // Below 1000 the magnification enlarges the value, so it can leave the 32 bits that the output's
  // right4 and down4 can hold.
  if (v != static_cast<std::int32_t>(v)) {
    throw Stop{kOverflow};
  }
  return v;
}

// The sequence number of the k-th page whose \count0 is value.
std::int64_t findPage(const std::vector<std::int64_t>& count0, std::int64_t value, std::int64_t k) {
  std::int64_t seen = 0;
  for (std::size_t i = 0; i < count0.size(); ++i) {
    // Only matches advance seen. With \count0 values 1, 2, 1, asking for the second page numbered
    // 1 returns 3.
    if (count0[i] == value && ++seen == k) {
      return static_cast<std::int64_t>(i) + 1;
    }
  }
  throw Stop{"! Page specified not found"};
}

// The commands of fixed length in this file: with dir where the trailer says 3.
const std::array<std::uint8_t, 256>& fixedLengths(const InputFacts& in) {
  // In both tables an entry of 0 means that the caller has to work out the length itself or treat
  // the command as unreadable.
  return in.id == 3 ? kFixedLengthWithDir : kFixedLength;
}

// Works from the end of the file to its start: trailer, postamble, pages, fonts, then the head of
// the first page. It also rewrites ch, turning offsets into DVI units and counted values into
// sequence numbers, so it must run once per Choices and before selection. The order of the checks
// decides which message a file with several defects gives.
void readInput(InputFacts& in, Choices& ch) {
  const auto length = static_cast<std::int64_t>(in.bytes.size());
  if (length < 10) {
    throw Stop{"! dvi file too short"};
  }
  // TeX's identifier 2, or pTeX's 3, and two fill bytes: the last such in the file.
  std::int64_t id = length - 3;
  const auto isId = [&in](std::int64_t at) {
    const std::uint8_t b = in.bytes[static_cast<std::size_t>(at)];
    return b == 2 || b == 3;
  };
  // Walks back over surplus fill and anything else behind the trailer. Starting at length - 3
  // keeps both following bytes inside the file, and the stop at 0 falls to the check below.
  while (id >= 1 && !(isId(id) && in.bytes[static_cast<std::size_t>(id) + 1] == kTrailerFill &&
                      in.bytes[static_cast<std::size_t>(id) + 2] == kTrailerFill)) {
    --id;
  }
  if (id < 10) {
    throw Stop{"! rather short dvi file, ain't it?"};
  }
  in.id = in.bytes[static_cast<std::size_t>(id)];
  // The four bytes before the identifier are the pointer to the postamble in the DVI trailer.
  const std::int64_t post = pointerAt(in, id - 4);
  in.postamble = post;
  // With TeX's own num and den one DVI unit is one scaled point at magnification 1000, which is
  // what scaled assumes.
  if (quadAt(in, post + 5) != kTexNum || quadAt(in, post + 9) != kTexDen) {
    throw Stop{"! change this program to support non-TeX num/den values"};
  }
  const std::int64_t mag = quadAt(in, post + 13);
  if (mag < 1 || mag > 1000000) {
    throw Stop{"! impossible magnification value"};
  }
  const std::int64_t pages = unsignedAt(in, post + 27, 2);
  if (pages == 0) {
    throw Stop{"! impossible page count value"};
  }
  // Magnification will enlarge these offsets along with the page, so they are divided by it first
  // to keep the size that was asked for.
  for (Spec& s : ch.specs) {
    s.h = scaled(s.h, mag);
    s.v = scaled(s.v, mag);
  }

  // Back from the last page; every page but the first must begin with bop.
  in.bops.assign(static_cast<std::size_t>(pages), 0);
  // Runs parallel to in.bops: entry n holds \count0 of page n + 1, for findPage.
  std::vector<std::int64_t> count0(static_cast<std::size_t>(pages));
  std::int64_t p = pointerAt(in, post + 1);
  for (std::int64_t n = pages - 1; n >= 0; --n) {
    // A pointer of -1 here means that the chain is shorter than the page count in the postamble.
    if (p == -1 || (n > 0 && byteAt(in, p) != op::bop)) {
      throw Stop{"! missed a bop somehow"};
    }
    in.bops[static_cast<std::size_t>(n)] = p;
    count0[static_cast<std::size_t>(n)] = quadAt(in, p + 1);
    // The link to the page before follows the opcode and ten 4-byte counts, hence 41. The first
    // page's link is not read.
    if (n > 0) {
      p = pointerAt(in, p + 41);
    }
  }

  const auto resolve = [&](std::int64_t& bound, std::int64_t k) {
    // A count of 0 marks a value that is already a sequence number.
    if (k != 0) {
      bound = findPage(count0, bound, k);
    }
  };
  resolve(ch.first, ch.firstCount);
  resolve(ch.last, ch.lastCount);
  for (std::size_t i = 0; i < 40; ++i) {
    if (i < ch.exclude.size()) {
      resolve(ch.exclude[i].low, ch.exclude[i].lowCount);
      resolve(ch.exclude[i].high, ch.exclude[i].highCount);
    }
    if (i < ch.include.size()) {
      resolve(ch.include[i].low, ch.include[i].lowCount);
      resolve(ch.include[i].high, ch.include[i].highCount);
    }
  }

  // -1 marks a font number without a definition, which copyOf tests before it accepts a font
  // selection.
  in.fonts.fill(-1);
  for (std::int64_t o = post + 29;;) {
    const std::uint8_t c = byteAt(in, o);
    if (c == op::post_post) {
      break;
    }
    if (c == op::nop) {
      ++o;
    } else if (c == op::fnt_def1) {
      // A later definition of the same number replaces the earlier one. The fixed part is 16
      // bytes, and its last two give the lengths of the area and the name. Since the loop must
      // still read a command behind it, a definition kept here lies whole in the file, which
      // fontDefLength relies on.
      in.fonts[byteAt(in, o + 1)] = o;
      o += 16 + byteAt(in, o + 14) + byteAt(in, o + 15);
    } else {
      throw Stop{"! only nop's and font def's allowed in postamble"};
    }
  }

  const auto& fixed = fixedLengths(in);
  // Skips fixed-length commands at the head of the first page; the landscape special counts only
  // if it is the first command of another sort.
  std::int64_t t = in.bops[0] + kBopLength;
  while (fixed[byteAt(in, t)] > 0) {
    t += fixed[byteAt(in, t)];
  }
  if (byteAt(in, t) == op::xxx1) {
    bool landscape = true;
    for (std::size_t k = 0; k < kLandscape.size(); ++k) {
      // The byte is read before the earlier result is looked at, so every position is read even
      // after a mismatch and a file that ends here fails as it should. The text starts at t + 2,
      // behind the opcode and the length byte.
      landscape = byteAt(in, t + 2 + static_cast<std::int64_t>(k)) ==
                      static_cast<std::uint8_t>(kLandscape[k]) &&
                  landscape;
    }
    if (landscape) {
      in.landscape = t;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Selection and layout

bool selected(const Choices& ch, std::int64_t seq) {
  const auto in = [seq](const Range& r) { return r.low <= seq && seq <= r.high; };
  // Exclusion wins over inclusion, and the first and last page bound both.
  if (seq < ch.first || seq > ch.last || std::any_of(ch.exclude.begin(), ch.exclude.end(), in)) {
    return false;
  }
  return ch.include.empty() || std::any_of(ch.include.begin(), ch.include.end(), in);
}

std::vector<Placement> placements(const Choices& ch, std::int64_t pages) {
  std::vector<Placement> out;
  const std::int64_t m = ch.modulo;
  // The page count is rounded up to whole groups: 5 pages at modulo 4 make 8 slots. atMost may
  // then cut this to a number that is no multiple of m, and a negative one leaves no slots at all.
  const std::int64_t slots = std::min(m * ((pages + m - 1) / m), ch.atMost);
  for (std::int64_t e = 0; e < slots; e += m) {
    bool starts = true;
    for (const Spec& s : ch.specs) {
      // From the end the groups are walked backwards: 3 pages at modulo 1 with page 0 give slots
      // 2, 1, 0.
      const std::int64_t slot = s.fromEnd ? slots - m - e + s.page : e + s.page;
      // Slots of an incomplete group lie past the last page and are dropped. selected counts from
      // 1, slots from 0.
      if (slot >= 0 && slot < pages && selected(ch, slot + 1)) {
        // The first spec of a group that yields a page opens the output page and the others join
        // it; a group that yields none makes no output page.
        out.push_back(Placement{slot, s.h, s.v, starts, {}, false});
        starts = false;
      }
    }
  }
  return out;
}

// Whether a special's text sets up the document, as the drivers read it: blanks first, then
// a PostScript header, literal header or paper size, or one of dvipdfmx's document-wide
// commands; its object commands only where they name no page of their own.
bool setsUpDocument(const std::string& text) {
  const std::string blanks = " \t\n\v\f\r";
  const std::size_t b = text.find_first_not_of(blanks);
  const std::string t = b == std::string::npos ? "" : text.substr(b);
  for (const char* prefix : {"header=", "!", "papersize="}) {
    if (t.rfind(prefix, 0) == 0) {
      return true;
    }
  }
  // Skips blanks from the given offset and returns the run of letters there, or an empty string.
  // The callers pass the length of the prefix, 9 for "dvipdfmx:" and 4 for "pdf:".
  const auto keyword = [&](std::size_t after) {
    const std::size_t k = t.find_first_not_of(blanks, after);
    if (k == std::string::npos) {
      return std::string();
    }
    std::size_t e = k;
    // The cast is needed because isalpha is undefined for negative values, which a plain char
    // above 127 may have.
    while (e < t.size() && std::isalpha(static_cast<unsigned char>(t[e])) != 0) {
      ++e;
    }
    return t.substr(k, e - k);
  };
  if (t.rfind("dvipdfmx:", 0) == 0) {
    return keyword(9) == "config";
  }
  if (t.rfind("pdf:", 0) != 0) {
    return false;
  }
  const std::string word = keyword(4);
  for (const char* w : {"docinfo",
                        "docview",
                        "tounicode",
                        "mapline",
                        "mapfile",
                        "majorversion",
                        "minorversion",
                        "trailerid",
                        "encrypt",
                        "pageresources"}) {
    if (word == w) {
      return true;
    }
  }
  if (word != "obj" && word != "object" && word != "stream" && word != "fstream" && word != "put") {
    return false;
  }
  for (const char* own : {"@thispage", "@prevpage", "@nextpage", "@xpos", "@ypos", "@resources"}) {
    // Searched in the whole text, so such a name anywhere keeps the special on its own page.
    if (t.find(own) != std::string::npos) {
      return false;
    }
  }
  return true;
}

// What a special defines for the pages after it, as dvipdfmx and dvips keep it from page to page.
enum class Defines { kNothing, kObject, kGlobalPostScript, kFormOpen, kFormClose };

bool isPostScriptBlank(char c) {
  // PostScript counts NUL as white space and does not count the vertical tab, unlike the blanks
  // skipped at the start of a special.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0';
}

bool endsPostScriptName(char c) {
  return isPostScriptBlank(c) || std::string_view("()<>[]{}/%").find(c) != std::string_view::npos;
}

// Whether the PostScript t holds from k on only stores procedures in global memory: "save true
// setglobal globaldict begin", "/NAME {...} def" (or "bind def") once or more, "end restore".
bool storesGlobalProcedures(const std::string& t, std::size_t k) {
  // The helpers below all advance the shared position k. When one fails at its first character it
  // has skipped blanks at most, so another can be tried from there.
  const auto blanks = [&] {
    while (k < t.size() && isPostScriptBlank(t[k])) {
      ++k;
    }
  };
  const auto word = [&](std::string_view w) {
    blanks();
    // The match must end at a blank, a delimiter or the end of the text, so "def" does not match
    // the start of "define".
    if (t.compare(k, w.size(), w) != 0 ||
        (k + w.size() < t.size() && !endsPostScriptName(t[k + w.size()]))) {
      return false;
    }
    k += w.size();
    return true;
  };
  const auto name = [&] {
    blanks();
    if (k >= t.size() || t[k] != '/') {
      return false;
    }
    std::size_t e = k + 1;
    while (e < t.size() && !endsPostScriptName(t[e])) {
      ++e;
    }
    if (e == k + 1) {
      return false;
    }
    k = e;
    return true;
  };
  // One procedure to its closing brace; braces in strings and comments do not count.
  const auto procedure = [&] {
    blanks();
    if (k >= t.size() || t[k] != '{') {
      return false;
    }
    int braces = 0;
    while (k < t.size()) {
      const char c = t[k];
      // A string is skipped whole, with nested parentheses counted. The first pass meets the
      // opening one and makes parens 1, and a backslash also skips the character after it, so "\)"
      // does not close the string.
      if (c == '(') {
        int parens = 0;
        for (; k < t.size(); ++k) {
          if (t[k] == '\\') {
            ++k;
          } else if (t[k] == '(') {
            ++parens;
          } else if (t[k] == ')' && --parens == 0) {
            break;
          }
        }
        // The text ended inside the string, so the procedure has no closing brace.
        if (k >= t.size()) {
          return false;
        }
      } else if (c == '%') {
        while (k < t.size() && t[k] != '\n' && t[k] != '\r' && t[k] != '\f') {
          ++k;
        }
        // k already stands on the line end or past the text, so the step at the bottom of the loop
        // is left out.
        continue;
      } else if (c == '{') {
        // Inner braces nest: for "{a {b} c}" the count goes 1, 2, 1, 0, and the procedure ends
        // where it reaches 0.
        ++braces;
      } else if (c == '}' && --braces == 0) {
        ++k;
        return true;
      }
      ++k;
    }
    return false;
  };
  for (const char* w : {"save", "true", "setglobal", "globaldict", "begin"}) {
    if (!word(w)) {
      return false;
    }
  }
  int stored = 0;
  while (name()) {
    if (!procedure()) {
      return false;
    }
    // The result is ignored because "bind" is optional.
    word("bind");
    if (!word("def")) {
      return false;
    }
    ++stored;
  }
  if (stored == 0 || !word("end") || !word("restore")) {
    return false;
  }
  // Anything but blanks after "restore" could do more than store procedures, so it makes the
  // answer false.
  blanks();
  return k >= t.size();
}

// Decides on the text alone; the callers keep track of whether the special stands inside a form.
// The object commands are the same words as in setsUpDocument, which is why setup specials have to
// be sorted out before this is asked.
Defines definesWhat(const std::string& text) {
  const std::string blanks = " \t\n\v\f\r";
  const std::size_t b = text.find_first_not_of(blanks);
  if (b == std::string::npos) {
    return Defines::kNothing;
  }
  const std::string t = text.substr(b);
  if (t.rfind("pdf:", 0) == 0) {
    std::size_t k = t.find_first_not_of(blanks, 4);
    // Without a keyword e starts at the end of the text, which skips the loop and leaves w empty.
    std::size_t e = k == std::string::npos ? t.size() : k;
    while (e < t.size() && std::isalpha(static_cast<unsigned char>(t[e])) != 0) {
      ++e;
    }
    const std::string w = k == std::string::npos ? "" : t.substr(k, e - k);
    if (w == "bxobj" || w == "beginxobj") {
      return Defines::kFormOpen;
    }
    if (w == "exobj" || w == "endxobj") {
      return Defines::kFormClose;
    }
    if (w == "obj" || w == "object" || w == "stream" || w == "fstream" || w == "put") {
      for (const char* own :
           {"@thispage", "@prevpage", "@nextpage", "@xpos", "@ypos", "@resources"}) {
        if (t.find(own) != std::string::npos) {
          return Defines::kNothing;
        }
      }
      return Defines::kObject;
    }
    return Defines::kNothing;
  }
  // "ps::" starts another kind of special, so it is ruled out before the text after the three
  // characters of "ps:" is parsed.
  if (t.rfind("ps:", 0) == 0 && t.rfind("ps::", 0) != 0 && storesGlobalProcedures(t, 3)) {
    return Defines::kGlobalPostScript;
  }
  return Defines::kNothing;
}

// What a walk of one page finds that later pages may use: the specials that define objects or
// global procedures outside forms, and the outermost forms closed on the page, each from its
// opening special to the end of its closing one; up to its eop, or to a command it cannot read.
struct PageDefinitions {
  std::vector<std::pair<std::int64_t, std::int64_t>> specials;  // (position, length)
  std::vector<std::pair<std::int64_t, std::int64_t>> forms;     // (start, end)
};

// Each special of the page at bop, in order, as visit(position, whole length, text): a command at
// a time up to its eop, or up to the first command that is no page command or does not lie whole
// in the file.
template <class Visit>
void forEachSpecial(const InputFacts& in, std::int64_t bop, Visit&& visit) {
  // Nothing here throws: every read is preceded by a check that the bytes exist, and a damaged
  // page merely ends the walk. copyOf takes the same path but records the failure instead.
  const auto size = static_cast<std::int64_t>(in.bytes.size());
  const auto has = [size](std::int64_t pos, std::int64_t n) { return pos + n <= size; };
  const auto& fixed = fixedLengths(in);
  for (std::int64_t pos = bop + kBopLength; has(pos, 1);) {
    const std::uint8_t op = in.bytes[static_cast<std::size_t>(pos)];
    std::int64_t n = fixed[op];
    if (op == op::eop) {
      break;
    }
    if (op >= op::fnt_num_0 && op <= op::fnt_num_63) {
      n = 1;
    } else if (op == op::fnt1) {
      n = 2;
    } else if (op >= op::xxx1 && op <= op::xxx4) {
      const int k = op - op::xxx1 + 1;
      // The length bytes are checked on their own first, then the whole special once its length is
      // known.
      if (!has(pos, 1 + k)) {
        break;
      }
      const std::int64_t text = unsignedAt(in, pos + 1, k);
      n = 1 + k + text;
      if (!has(pos, n)) {
        break;
      }
      const auto from = in.bytes.begin() + pos + 1 + k;
      visit(pos, n, std::string(from, from + text));
    } else if (op >= op::fnt_def1 && op <= op::fnt_def4) {
      const int k = op - op::fnt_def1 + 1;
      if (!has(pos, 15 + k)) {
        break;
      }
      // Opcode, k bytes of font number, 12 bytes of checksum and sizes and 2 length bytes make 15
      // + k; for fnt_def1 that is the 16 used for the postamble.
      n = 15 + k + byteAt(in, pos + 13 + k) + byteAt(in, pos + 14 + k);
    } else if (n == 0) {
      break;
    }
    if (!has(pos, n)) {
      break;
    }
    pos += n;
  }
}

// The pages' specials one by one; the first page's setup specials that leave it are no
// definitions. Forms whose opening special ends past formsBefore are not looked at.
PageDefinitions definitionsOf(const InputFacts& in, std::int64_t bop, bool firstPage,
                              std::int64_t formsBefore = INT64_MAX) {
  // in.setup must be final before the first call, since a special listed there is not reported as
  // a definition of the first page.
  PageDefinitions found;
  int depth = 0;
  std::int64_t opened = 0;
  forEachSpecial(in, bop, [&](std::int64_t pos, std::int64_t n, const std::string& text) {
    const bool leaves = firstPage && std::any_of(in.setup.begin(),
                                                 in.setup.end(),
                                                 [pos](const auto& p) { return p.first == pos; });
    const Defines d = leaves ? Defines::kNothing : definesWhat(text);
    // The limit applies to outermost openings alone. A nested opening is still counted, or its
    // closing special would end the outer form too early.
    if (d == Defines::kFormOpen && (depth > 0 || pos + n <= formsBefore)) {
      if (depth++ == 0) {
        opened = pos;
      }
    } else if (d == Defines::kFormClose && depth > 0 && --depth == 0) {
      found.forms.emplace_back(opened, pos + n);
    } else if ((d == Defines::kObject || d == Defines::kGlobalPostScript) && depth == 0) {
      found.specials.emplace_back(pos, n);
    }
  });
  return found;
}

// The first page's setup specials, in order; a form's own specials set up nothing.
std::vector<std::pair<std::int64_t, std::int64_t>> setupSpecials(const InputFacts& in) {
  std::vector<std::pair<std::int64_t, std::int64_t>> found;
  int depth = 0;
  forEachSpecial(in, in.bops[0], [&](std::int64_t pos, std::int64_t n, const std::string& t) {
    // Setup is asked first, so a special that sets up the document and also defines an object is
    // listed here and not left to the page.
    if (depth == 0 && setsUpDocument(t)) {
      found.emplace_back(pos, n);
    } else if (const Defines d = definesWhat(t); d == Defines::kFormOpen) {
      ++depth;
    } else if (d == Defines::kFormClose && depth > 0) {
      --depth;
    }
  });
  return found;
}

// One input page as copied: every command as it stands (dir too, in a file whose trailer says
// 3), but font selections in their shortest form, definitions dropped, and on the first page
// specials that begin with "landscape" dropped when the file has one at its head, and the setup
// specials that head the first output page.
PageCopy copyOf(const InputFacts& in, std::int64_t bop, bool firstPage) {
  // A page that cannot be read to its eop still yields the pieces before the trouble, with the
  // message in failure, because the run has written that much when it stops.
  PageCopy page;
  const auto length = static_cast<std::int64_t>(in.bytes.size());
  const PageDefinitions defs = definitionsOf(in, bop, firstPage);
  const auto copy = [&](std::int64_t pos, std::int64_t n) {
    n = std::min(n, length - pos);  // what exists is copied before the end of the file stops it
    // Neighbouring plain ranges are joined, so a run of ordinary commands becomes one piece. Font,
    // definition and form pieces stay apart because they are treated on their own when written.
    if (!page.pieces.empty() && page.pieces.back().font < 0 &&
        page.pieces.back().kind == PageCopy::Piece::kBytes &&
        page.pieces.back().pos + page.pieces.back().length == pos) {
      page.pieces.back().length += n;
    } else {
      page.pieces.push_back({pos, n, -1});
    }
  };
  const auto& fixed = fixedLengths(in);
  try {
    for (std::int64_t pos = bop + kBopLength;;) {
      const std::uint8_t op = byteAt(in, pos);
      if (const int n = fixed[op]; n > 0) {
        copy(pos, n);
        // Reads the last byte of the command just to throw when it lies past the end; copy has by
        // then kept the part that exists.
        byteAt(in, pos + n - 1);
        pos += n;
      } else if (op == op::eop) {
        return page;
      } else if (op >= op::fnt_num_0 && op <= op::fnt1) {
        const int font = op == op::fnt1 ? byteAt(in, pos + 1) : op - op::fnt_num_0;
        if (in.fonts[static_cast<std::size_t>(font)] < 0) {
          throw Stop{"! font " + std::to_string(font) +
                     " is used but not defined in the postamble"};
        }
        // Only the number is kept. The shortest selection, and the definition if it is the first
        // use, are made when the piece is written.
        page.pieces.push_back({0, 0, font});
        pos += op == op::fnt1 ? 2 : 1;
      } else if (op >= op::xxx1 && op <= op::xxx4) {
        const int k = op - op::xxx1 + 1;
        const std::int64_t total = 1 + k + std::int64_t{unsignedAt(in, pos + 1, k)};
        bool landscape = firstPage && in.landscape.has_value();
        // As many bytes as the word has are read whatever the special's own length, so near the
        // end of the file this can throw before the special is copied.
        for (std::size_t j = 0; j < kLandscape.size(); ++j) {
          landscape = byteAt(in, pos + 1 + k + static_cast<std::int64_t>(j)) ==
                          static_cast<std::uint8_t>(kLandscape[j]) &&
                      landscape;
        }
        const bool setup =
            firstPage && std::any_of(in.setup.begin(), in.setup.end(), [pos](const auto& p) {
              return p.first == pos;
            });
        using Piece = PageCopy::Piece;
        const auto form = std::find_if(
            defs.forms.begin(), defs.forms.end(), [pos](const auto& f) { return f.first == pos; });
        if (form != defs.forms.end()) {
          // The start piece carries the position where the form ends, the same value its end piece
          // will have, so the two can be paired. It comes before the opening special.
          page.pieces.push_back({form->second, 0, -1, Piece::kFormStart});
        }
        if (std::any_of(defs.specials.begin(), defs.specials.end(), [pos](const auto& d) {
              return d.first == pos;
            })) {
          // Kept as a piece of its own so that refill can leave it out when an earlier placement
          // has already been given it.
          page.pieces.push_back({pos, total, -1, Piece::kDefinition});
        } else if (!landscape && !setup) {
          copy(pos, total);
          byteAt(in, pos + total - 1);
        }
        if (std::any_of(defs.forms.begin(), defs.forms.end(), [&](const auto& f) {
              return f.second == pos + total;
            })) {
          // Placed after the closing special, so that the moves made for it come behind the form.
          page.pieces.push_back({pos + total, 0, -1, Piece::kFormEnd});
        }
        pos += total;
      } else if (op >= op::fnt_def1 && op <= op::fnt_def4) {
        const int k = op - op::fnt_def1 + 1;
        // Position of the two length bytes: opcode, k bytes of number, then 12 bytes of checksum
        // and sizes. Definitions are skipped because the output writes its own.
        const std::int64_t names = pos + 1 + k + 12;
        pos = names + 2 + byteAt(in, names) + byteAt(in, names + 1);
      } else {
        // The position is reported counting from 1.
        page.badCommand =
            "Bad dvi command was " + std::to_string(op) + " at " + std::to_string(pos + 1);
        throw Stop{"! lost sync dvi in file lost dvi sync file in"};
      }
    }
  } catch (const Stop& stop) {
    page.failure = stop.message;
    // A form the copy does not reach the end of is not undone around.
    std::erase_if(page.pieces, [&page](const PageCopy::Piece& start) {
      return start.kind == PageCopy::Piece::kFormStart &&
             std::none_of(page.pieces.begin(), page.pieces.end(), [&start](const auto& end) {
               return end.kind == PageCopy::Piece::kFormEnd && end.pos == start.pos;
             });
    });
  }
  return page;
}

// The font must be defined. No bounds check is needed, since readInput has walked over the whole
// definition.
std::int64_t fontDefLength(const InputFacts& in, int font) {
  const std::int64_t at = in.fonts[static_cast<std::size_t>(font)];
  return 16 + in.bytes[static_cast<std::size_t>(at) + 14] +
         in.bytes[static_cast<std::size_t>(at) + 15];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The output, piece by piece

namespace {
// Tells where a piece comes from, so that where() can name the place of a mismatch; it has no
// influence on the bytes.
enum ChunkKind {
  kPre,
  kBopChunk,
  kLandscapeChunk,
  kSetupChunk,
  kFrame,
  kColourChunk,
  kBody,
  kFontDef,
  kPop,
  kPost,
  kGivenChunk,
  kFormMoves
};
// Pieces are spans, so even a single opcode needs storage that outlives the queue.
constexpr std::uint8_t kPushOp = op::push;
constexpr std::uint8_t kPopOp = op::pop;
}  // namespace

ExpectedOutput::ExpectedOutput(std::shared_ptr<const InputFacts> input,
                               std::vector<Placement> placements,
                               std::map<std::pair<std::int64_t, bool>, PageCopy> pages,
                               bool stopsInLandscape)
    : in_(std::move(input)),
      placements_(std::move(placements)),
      pages_(std::move(pages)),
      stopsInLandscape_(stopsInLandscape) {}

// Hands out one piece per call and an empty span at the end. A returned span is good until the
// next call, which may clear the buffer behind it.
std::span<const std::uint8_t> ExpectedOutput::next() {
  // An empty piece would read as the end.
  while (!queue_.empty() && queue_.front().bytes.empty()) {
    queue_.pop_front();
  }
  if (queue_.empty()) {
    // Buffers may be dropped only once the queue is empty, because queued spans point into them.
    owned_.clear();
    refill();
    // Being done is not enough to stop: a step that ends the output can still have queued its last
    // pieces, which are delivered first.
    return stage_ == kDone && queue_.empty() ? std::span<const std::uint8_t>{} : next();
  }
  current_ = queue_.front();
  queue_.pop_front();
  return current_.bytes;
}

// Describes the piece that next() returned last, with placements counted from 1.
std::string ExpectedOutput::where() const {
  const std::string placed = "placement " + std::to_string(current_.placement + 1);
  switch (current_.kind) {
    case kPre:
      return "the preamble";
    case kBopChunk:
      return "the bop before " + placed;
    case kLandscapeChunk:
      return "the landscape special";
    case kSetupChunk:
      return "a setup special of the first page";
    case kFrame:
      return "push and offsets of " + placed;
    case kColourChunk:
      return "the colour specials that start " + placed;
    case kBody:
      return "the page copied for " + placed;
    case kFontDef:
      return "a font definition in " + placed;
    case kPop:
      return "pop or eop after " + placed;
    case kGivenChunk:
      return "the definitions of earlier pages before " + placed;
    case kFormMoves:
      return "the offsets undone or made again around a form in " + placed;
    default:
      return "the postamble";
  }
}

// A buffer must be complete before it goes to take, since the span fixes its address and size and
// later growth could leave it dangling.
std::vector<std::uint8_t>& ExpectedOutput::own() {
  return owned_.emplace_back();
}

void ExpectedOutput::take(std::span<const std::uint8_t> bytes, int kind) {
  // Counts when queueing, ahead of delivery, so written_ is the output offset at which the next
  // queued piece will start. The back pointers depend on this.
  written_ += static_cast<std::int64_t>(bytes.size());
  queue_.push_back(Chunk{bytes, kind, static_cast<std::int64_t>(next_)});
}

void ExpectedOutput::frame(std::vector<std::uint8_t>& b, std::int64_t value, int width) {
  // Most significant byte first. The unsigned cast keeps negative values in two's complement, so
  // -1 in 4 bytes is FF FF FF FF.
  for (int k = width - 1; k >= 0; --k) {
    b.push_back(static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) >> (8 * k)) & 0xFF));
  }
}

// Does one step per call, either the preamble, one placement or the postamble, so that the output
// is not held in memory as a whole.
void ExpectedOutput::refill() {
  const std::span<const std::uint8_t> in(in_->bytes);
  if (stage_ == kPreamble) {
    std::vector<std::uint8_t>& b = own();
    // The input's preamble is kept up to its comment, which is replaced by a fixed one with its
    // own length byte.
    b.assign(in.begin(), in.begin() + pre_field::commentLength);
    const std::string_view comment = "folvex output";
    b.push_back(static_cast<std::uint8_t>(comment.size()));
    b.insert(b.end(), comment.begin(), comment.end());
    take(b, kPre);
    stage_ = kPages;
    return;
  }
  if (stage_ == kPages) {
    if (next_ == placements_.size()) {
      stage_ = kPostamble;
      postamble();
      return;
    }
    const Placement& pl = placements_[next_];
    if (pl.startsPage) {
      std::vector<std::uint8_t>& b = own();
      b.push_back(op::bop);
      // \count0 of an output page is its running number from 1; the 36 zero bytes are the other
      // nine counts, and the link to the previous bop follows.
      frame(b, pagesWritten_ + 1, 4);
      b.resize(b.size() + 36, 0);
      frame(b, lastBop_, 4);
      // Must come before take, which moves written_ past this bop.
      lastBop_ = written_;
      take(b, kBopChunk);
      if (pagesWritten_ == 0 && in_->landscape) {
        const std::int64_t at = *in_->landscape;
        // Opcode, length byte and text, cut at the end of the file. predictRun has set
        // stopsInLandscape_ when it had to be cut, and the output then ends right here.
        const std::int64_t n = std::min<std::int64_t>(2 + in[static_cast<std::size_t>(at) + 1],
                                                      static_cast<std::int64_t>(in.size()) - at);
        take(in.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(n)),
             kLandscapeChunk);
        if (stopsInLandscape_) {
          stage_ = kDone;
          return;
        }
      }
      if (pagesWritten_ == 0) {
        for (const auto& [at, n] : in_->setup) {
          take(in.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(n)), kSetupChunk);
        }
      }
    }
    // Given definitions go before the placement's own push and moves, so they are not shifted with
    // the page.
    if (!pl.given.empty()) {
      take(std::span(&kPushOp, 1), kGivenChunk);
      for (const auto& [at, n] : pl.given) {
        take(in.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(n)), kGivenChunk);
      }
      take(std::span(&kPopOp, 1), kGivenChunk);
    }
    std::vector<std::uint8_t>& f = own();
    f.push_back(op::push);
    // A zero offset writes no move. Others fit 4 bytes, since scaled has refused anything larger.
    if (pl.h != 0) {
      f.push_back(op::right4);
      frame(f, pl.h, 4);
    }
    if (pl.v != 0) {
      f.push_back(op::down4);
      frame(f, pl.v, 4);
    }
    take(f, kFrame);
    // A page placed other than right after the one before starts in its own colours.
    if (pl.slot != lastSlot_ + 1) {
      // Built at the first need, so a run that keeps the input order does without it.
      if (!colours_) {
        colours_ = std::make_unique<test::ColourModel>(in, in_->bops, fixedLengths(*in_));
      }
      const test::ColourModelState initial;
      std::vector<std::uint8_t>& c = own();
      // The colours in force after the last placed page are looked up as those at the slot
      // following it. With no page placed yet lastSlot_ is negative and the initial state is used.
      c = test::colourChange(
          lastSlot_ < 0 ? initial : colours_->at(static_cast<std::size_t>(lastSlot_ + 1)),
          colours_->at(static_cast<std::size_t>(pl.slot)));
      take(c, kColourChunk);
    }
    lastSlot_ = pl.slot;
    // The key needs the flag as well as the position, because the copy of the first page leaves
    // out specials that another copy would keep.
    const PageCopy& page = pages_.at({in_->bops[static_cast<std::size_t>(pl.slot)], pl.slot == 0});
    for (const PageCopy::Piece& piece : page.pieces) {
      if (piece.kind == PageCopy::Piece::kDefinition && pl.holdsDefinitions) {
        continue;
      }
      if (piece.kind == PageCopy::Piece::kFormStart || piece.kind == PageCopy::Piece::kFormEnd) {
        // The placement's offsets undone around the form, in moves that fit four bytes.
        const std::int64_t sign = piece.kind == PageCopy::Piece::kFormStart ? -1 : 1;
        std::vector<std::uint8_t>& m = own();
        for (const auto& [move, by] :
             {std::pair{op::right4, sign * pl.h}, {op::down4, sign * pl.v}}) {
          // Undoing an offset of -2147483648 takes a move of 2147483648, one more than fits; it is
          // split into 2147483647 and 1.
          for (std::int64_t left = by; left != 0;) {
            const std::int64_t step = std::clamp<std::int64_t>(left, INT32_MIN, INT32_MAX);
            m.push_back(move);
            frame(m, step, 4);
            left -= step;
          }
        }
        take(m, kFormMoves);
        continue;
      }
      if (piece.font < 0) {
        take(
            in.subspan(static_cast<std::size_t>(piece.pos), static_cast<std::size_t>(piece.length)),
            kBody);
        continue;
      }
      const auto font = static_cast<std::size_t>(piece.font);
      // A font is defined right before its first use in the output, once for the whole file.
      if (!fontWritten_[font]) {
        fontWritten_[font] = true;
        take(in.subspan(static_cast<std::size_t>(in_->fonts[font]),
                        static_cast<std::size_t>(fontDefLength(*in_, piece.font))),
             kFontDef);
      }
      std::vector<std::uint8_t>& s = own();
      if (piece.font < 64) {
        s.push_back(static_cast<std::uint8_t>(op::fnt_num_0 + piece.font));
      } else {
        s = {op::fnt1, static_cast<std::uint8_t>(piece.font)};
      }
      take(s, kBody);
    }
    // The run stops inside this page, so neither pop, eop nor a postamble follows.
    if (!page.failure.empty()) {
      stage_ = kDone;
      return;
    }
    std::vector<std::uint8_t>& e = own();
    e.push_back(op::pop);
    // Pages that share an output page each get their own pop, and the last of them also closes the
    // page.
    if (next_ + 1 == placements_.size() || placements_[next_ + 1].startsPage) {
      e.push_back(op::eop);
      ++pagesWritten_;
    }
    take(e, kPop);
    // Advanced after the last take, because take stamps each piece with the current placement.
    ++next_;
    return;
  }
  // The postamble was queued when this stage was entered, so what remains is to mark the end.
  if (stage_ == kPostamble) {
    stage_ = kDone;
  }
}

void ExpectedOutput::postamble() {
  const std::span<const std::uint8_t> in(in_->bytes);
  // num, den, mag, l and u as they stand, from post + 5 (post may be -1).
  const auto fields = static_cast<std::size_t>(in_->postamble + 5);
  // Taken before anything is queued, as the trailer has to point to the post command itself.
  const std::int64_t q = written_;
  std::vector<std::uint8_t>& b = own();
  b.push_back(op::post);
  frame(b, lastBop_, 4);
  b.insert(b.end(),
           in.begin() + static_cast<std::ptrdiff_t>(fields),
           in.begin() + static_cast<std::ptrdiff_t>(fields + 20));
  // The stack depth grows by one for the push around each placed page, but stays at 65535, the
  // most that two bytes hold.
  const std::uint32_t s = bigEndian(in, fields + 20, 2);
  frame(b, s < 65535 ? s + 1 : s, 2);
  // The field has two bytes, so 65537 output pages are recorded as 1.
  frame(b, pagesWritten_ & 0xFFFF, 2);
  take(b, kPost);
  // Definitions of fonts used in the output, in order of font number.
  for (int f = 0; f < 256; ++f) {
    if (fontWritten_[static_cast<std::size_t>(f)]) {
      take(in.subspan(static_cast<std::size_t>(in_->fonts[static_cast<std::size_t>(f)]),
                      static_cast<std::size_t>(fontDefLength(*in_, f))),
           kPost);
    }
  }
  std::vector<std::uint8_t>& e = own();
  e.push_back(op::post_post);
  frame(e, q, 4);
  e.push_back(in_->id);
  e.insert(e.end(), 4, kTrailerFill);
  // Four fill bytes are the least. With the 10 bytes in e, 98 bytes written before need no more,
  // while 100 need two to reach 112.
  while ((written_ + static_cast<std::int64_t>(e.size())) % 4 != 0) {
    e.push_back(kTrailerFill);
  }
  take(e, kPost);
}

Prediction predictRun(const FuzzCase& c, const std::string& standardOutput) {
  Prediction p;
  // Either request counts wherever it stands, the first one met, before anything is opened.
  for (const std::string& a : c.args) {
    const std::string_view arg = a.c_str();  // the program sees C strings
    if (arg == "--help" || arg == "--version") {
      p.end = Prediction::End::kInformation;
      p.information = arg == "--help" ? std::string(test::kUsageText) + "\n" : test::kVersionText;
      return p;
    }
  }
  Choices ch;
  try {
    ch = readCommandLine(c, standardOutput);
  } catch (const Stop& stop) {
    // The empty message is the mark for the usage text, so it must not reach the caller as an
    // ordinary message.
    p.end = stop.message.empty() ? Prediction::End::kUsage : Prediction::End::kMessage;
    p.message = stop.message;
    return p;
  }
  p.pastCommandLine = true;
  p.quiet = ch.quiet;
  p.output = ch.output;
  auto in = std::make_shared<InputFacts>();
  const std::string text = readFileText(ch.input);
  in->bytes.assign(text.begin(), text.end());
  try {
    readInput(*in, ch);
  } catch (const Stop& stop) {
    p.end = Prediction::End::kMessage;
    p.message = stop.message;
    return p;  // nothing is written before the input has been read
  }

  std::vector<Placement> placed = placements(ch, static_cast<std::int64_t>(in->bops.size()));
  // If the input's first page comes first, its setup specials already stand where they belong.
  // Otherwise they move to the head of the output, and this list must exist before definitionsOf
  // or copyOf looks at a page.
  if (!placed.empty() && placed[0].slot != 0) {
    in->setup = setupSpecials(*in);
  }
  std::map<std::pair<std::int64_t, bool>, PageCopy> pages;
  bool stopsInLandscape = false;
  if (!placed.empty() && in->landscape) {
    const std::int64_t at = *in->landscape;
    if (at + 2 + in->bytes[static_cast<std::size_t>(at) + 1] >
        static_cast<std::int64_t>(in->bytes.size())) {
      // The output breaks off inside the special, so the loop below is skipped and no page counts
      // as progress.
      stopsInLandscape = true;
      p.end = Prediction::End::kMessage;
      p.message = kEof;
    }
  }
  // Where some page is placed other than right after the one before, the pages before a
  // placement that the output does not hold give it their definitions, each page once.
  bool inOrder = true;
  for (std::size_t k = 0; k < placed.size(); ++k) {
    // True when the slots are exactly 0, 1, 2 and so on, in which case definitions stay on their
    // own pages.
    inOrder = inOrder && placed[k].slot == (k == 0 ? 0 : placed[k - 1].slot + 1);
  }
  // Marks the slots whose definitions the output already holds, on a page or given earlier; it
  // stays empty when the pages are in order, so it may be read only if they are not.
  std::vector<bool> held(inOrder ? 0 : in->bops.size());
  // Every slot below this one is already held, so earlier pages need not be scanned again. For
  // slots 2, 1, 0 the first placement is given the definitions of slots 0 and 1, and the later two
  // then leave theirs out.
  std::int64_t heldTo = 0;
  std::map<std::pair<std::int64_t, bool>, PageDefinitions> definitions;
  const auto pageSize = static_cast<std::int64_t>(in->bytes.size());
  for (std::size_t k = 0; k < placed.size() && !stopsInLandscape; ++k) {
    Placement& pl = placed[k];
    const auto slot = static_cast<std::size_t>(pl.slot);
    if (!inOrder && pl.slot > heldTo) {
      for (std::int64_t q = heldTo; q < pl.slot; ++q) {
        if (held[static_cast<std::size_t>(q)]) {
          continue;
        }
        const PageDefinitions d = definitionsOf(*in, in->bops[static_cast<std::size_t>(q)], q == 0);
        if (!d.forms.empty()) {
          // No exact bytes are predicted in this case; the function returns before p.bytes is set.
          p.declined = "a form of a page before a placement, which may travel";
          return p;
        }
        pl.given.insert(pl.given.end(), d.specials.begin(), d.specials.end());
        held[static_cast<std::size_t>(q)] = true;
      }
      heldTo = pl.slot;
    }
    const std::pair<std::int64_t, bool> key{in->bops[slot], pl.slot == 0};
    auto facts = definitions.find(key);
    // A page placed several times is walked once here and copied once below.
    if (facts == definitions.end()) {
      facts = definitions.emplace(key, definitionsOf(*in, key.first, key.second)).first;
    }
    const PageDefinitions& own = facts->second;
    pl.holdsDefinitions = !inOrder && held[slot];
    if (pl.holdsDefinitions && !own.forms.empty()) {
      p.declined = "a form of a page placed again, which may have travelled";
      return p;
    }
    if (inOrder && (pl.h != 0 || pl.v != 0)) {
      // Only the forms that open before the next page's bop, where that comes after this body.
      const std::int64_t body = in->bops[slot] + kBopLength;
      std::int64_t before = pageSize;
      if (slot + 1 < in->bops.size() && in->bops[slot + 1] > body) {
        before = std::min(in->bops[slot + 1], pageSize);
      }
      // The same walk is made with a limit. If it finds fewer forms than the full walk, some form
      // opens beyond the next bop and the prediction is declined.
      if (definitionsOf(*in, in->bops[slot], pl.slot == 0, before).forms.size() !=
          own.forms.size()) {
        p.declined = "a form of a shifted page that opens past the next page's bop";
        return p;
      }
    }
    if (!inOrder) {
      held[slot] = true;
    }
    auto found = pages.find(key);
    if (found == pages.end()) {
      found = pages.emplace(key, copyOf(*in, key.first, key.second)).first;
    }
    p.progress.push_back(pl.slot + 1);
    // The run ends at this page. Later placements remain in the list, but the output stops after
    // this page's pieces and does not ask for theirs.
    if (!found->second.failure.empty()) {
      p.end = Prediction::End::kMessage;
      p.message = found->second.failure;
      p.badCommand = found->second.badCommand;
      break;
    }
  }
  // Built even when the run ends with a message, because the bytes written before it are still
  // compared.
  p.bytes =
      std::make_shared<ExpectedOutput>(in, std::move(placed), std::move(pages), stopsInLandscape);
  return p;
}

// ---------------------------------------------------------------------------------------------
// Comparing

OutputMatch::OutputMatch(std::shared_ptr<ExpectedOutput> expected)
    : expected_(std::move(expected)) {}

void OutputMatch::feed(std::span<const std::uint8_t> data) {
  // Data may arrive in blocks of any size, since the rest of a piece waits in pending_ for the
  // next call. The first error stands and later data is ignored.
  while (!data.empty() && error_.empty()) {
    if (pending_.empty()) {
      // Without an expected output the very first byte is an error.
      pending_ = expected_ ? expected_->next() : std::span<const std::uint8_t>{};
      if (pending_.empty()) {
        error_ = "output byte " + std::to_string(seen_) + " is past the expected end";
        return;
      }
    }
    const std::size_t n = std::min(pending_.size(), data.size());
    const auto [want, got] = std::mismatch(
        pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n), data.begin());
    if (want != pending_.begin() + static_cast<std::ptrdiff_t>(n)) {
      const auto at = want - pending_.begin();
      // seen_ counts the bytes matched before this block, so the reported position is counted from
      // 0 over the whole output.
      error_ = "output byte " + std::to_string(seen_ + at) + " is " + std::to_string(*got) +
               ", expected " + std::to_string(*want) + ", in " + expected_->where();
      return;
    }
    seen_ += static_cast<std::int64_t>(n);
    pending_ = pending_.subspan(n);
    data = data.subspan(n);
  }
}

std::string OutputMatch::finish(bool whole) {
  // When the output is not whole, a missing tail is no error and only a mismatch already found is
  // reported.
  if (!error_.empty() || !whole) {
    return error_;
  }
  if (pending_.empty() && expected_) {
    // The last piece may have been used up exactly, so another one has to be asked for before the
    // output can count as complete.
    pending_ = expected_->next();
  }
  if (!pending_.empty()) {
    return "output ends at byte " + std::to_string(seen_) + ", in " + expected_->where();
  }
  return "";
}

}  // namespace folvex::fuzz
