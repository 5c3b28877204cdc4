#include "fuzz/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "cli/driver.hpp"
#include "support/expected_text.hpp"

namespace folvex::fuzz {

using test::kBannerLine;
using test::kUsageText;
namespace {

// ---------------------------------------------------------------------------------------------
// Decoding

constexpr std::size_t kMaxArgs = 10;  // two more than the program accepts

constexpr std::array<std::string_view, 16> kJunk = {
    ",", ".", "..", ":", "(", ")", "x", "@", "-", " ", "in", "pt", "0", ",,", "(@", "\t"};
constexpr std::array<std::string_view, 11> kUnitChoices = {
    "cm", "pt", "pc", "mm", "sp", "bp", "dd", "cc", "in", "", "xy"};
constexpr std::array<std::string_view, 4> kSigns = {"", "-", "+", " "};
constexpr std::array<std::string_view, 4> kClosers = {")", ")", "]", ""};

class HeaderReader {
 public:
  explicit HeaderReader(std::span<const std::uint8_t> header) : header_(header) {}
  bool done() const { return pos_ >= header_.size(); }
  std::uint8_t next() { return pos_ < header_.size() ? header_[pos_++] : 0; }

  // The mode in the low two bits: a small value, 16 bits, 32 bits, or a run of decimal digits
  // (up to 15, possibly none) for leading zeros, overflow and missing numbers.
  std::string number() {
    const std::uint8_t m = next();
    switch (m & 3) {
      case 0:
        return std::to_string(m >> 2);
      case 1: {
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
          text += static_cast<char>('0' + next() % 10);
        }
        return text;
      }
    }
  }

  // "", "@", "(@k" plus a closer (possibly none), or a stray "(".
  std::string prefix() {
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

  std::string tail() {
    const std::uint8_t t = next();
    return (t & 0x80) != 0 ? std::string(kJunk[t & 15]) : "";
  }

  std::string pageValue() {
    std::string text = prefix();
    text += kSigns[next() & 3];
    text += number();
    return text + tail();
  }

  std::string signedValue() {
    std::string text(kSigns[next() & 3]);
    text += number();
    return text + tail();
  }

  std::string rangeList() {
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

  std::string dimension() {
    const std::uint8_t s = next();
    std::string text(kSigns[(s & 3) % 3]);
    text += number();
    if ((s & 4) != 0) {
      text += '.';
      text += number();
    }
    text += kUnitChoices[(s >> 3) % kUnitChoices.size()];
    return text;
  }

  std::string layout() {
    const std::uint8_t b = next();
    std::string text;
    if ((b & 1) != 0) {
      text += number();
      text += ':';
    }
    int count = (b >> 1) & 7;
    if (count == 7) {
      count = 30 + (b >> 4) % 4;  // around the 32-entry limit
    }
    for (int k = 0; k < count; ++k) {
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

 private:
  std::span<const std::uint8_t> header_;
  std::size_t pos_ = 0;
};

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
  switch (variant % 7) {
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
    default:
      return paths.keep;
  }
}

// The name the program opens for a file-name argument: ".dvi" is added unless a '.' past the
// first character follows the last '/' or ':'.
std::string withExtension(const std::string& name) {
  const std::size_t cut = name.find_last_of("/:");
  const std::size_t dot = name.rfind('.');
  const bool marked =
      dot != std::string::npos && dot != 0 && (cut == std::string::npos || dot > cut);
  return marked ? name : name + ".dvi";
}

bool takesValue(const char* arg) {
  return arg[1] != '\0' && std::strchr("filmnx", arg[1]) != nullptr && arg[2] == '\0';
}

// Indexes of the arguments the option parser takes for file names.
std::vector<std::size_t> fileNameArgs(const std::vector<std::string>& args) {
  std::vector<std::size_t> names;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char* arg = args[i].c_str();
    if (arg[0] != '-') {
      names.push_back(i);
    } else if (takesValue(arg) && i + 1 < args.size()) {
      ++i;
    }
  }
  return names;
}

bool isFifoName(const std::string& name, const Paths& paths) {
  return name == paths.output || name == paths.dir + "/out";
}

// Keeps every file the run may open inside dir and the FIFO out of the input's place (opening it
// for reading would wait for a writer forever). A final output that would be written goes to the
// FIFO, where it is checked without filling a disk.
void confine(std::vector<std::string>& args, const Paths& paths) {
  const std::vector<std::size_t> names = fileNameArgs(args);
  for (std::size_t n = 0; n < names.size(); ++n) {
    std::string& name = args[names[n]];
    if (name.rfind(paths.dir + "/", 0) != 0 || name.find("/..") != std::string::npos) {
      std::string flat = name;
      for (char& c : flat) {
        c = c == '/' ? '_' : c;
      }
      name = paths.dir + "/" + flat;
    }
    if (n == 0 && isFifoName(name, paths)) {
      name = paths.input;
    }
    const bool failsToOpen = name == paths.dir + "/none/out.dvi" || name == paths.dir + "/." ||
                             withExtension(name) == withExtension(args[names.front()]);
    if (n > 0 && n + 1 == names.size() && !failsToOpen && !isFifoName(name, paths)) {
      name = paths.output;  // also fresh.dvi and keep.dvi: only a replaced name is checked there
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Checking the output DVI stream

std::uint32_t bigEndian(std::string_view bytes, std::size_t pos, int width) {
  std::uint32_t v = 0;
  for (int k = 0; k < width; ++k) {
    v = (v << 8) | static_cast<unsigned char>(bytes[pos + static_cast<std::size_t>(k)]);
  }
  return v;
}

std::int32_t signedAt(std::string_view bytes, std::size_t pos) {
  return static_cast<std::int32_t>(bigEndian(bytes, pos, 4));
}

// Length of every command whose size is fixed, 0 for the others; written out here rather than
// taken from the program, so that a wrong entry there shows up as an invalid output.
constexpr std::array<std::uint8_t, 256> kFixedLength = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 128; ++c) {
    t[static_cast<std::size_t>(c)] = 1;
  }
  for (const int first : {128, 133, 143, 148, 153, 157, 162, 167}) {  // set, put, right, w-z, down
    for (int k = 0; k < 4; ++k) {
      t[static_cast<std::size_t>(first + k)] = static_cast<std::uint8_t>(k + 2);
    }
  }
  t[132] = 9;                                                  // set_rule
  t[137] = 9;                                                  // put_rule
  for (const int one : {138, 141, 142, 147, 152, 161, 166}) {  // nop push pop w0 x0 y0 z0
    t[static_cast<std::size_t>(one)] = 1;
  }
  t[236] = 3;  // fnt2..fnt4: passed through unchanged
  t[237] = 4;
  t[238] = 5;
  return t;
}();

// The common case by far, and most of the checking time on large outputs: runs of one-byte
// commands. Left unchecked by the sanitizers, which are there for the program, not for this loop.
__attribute__((no_sanitize("address", "undefined"))) std::size_t skipOneByteCommands(
    const std::uint8_t* data, std::size_t i, std::size_t n) {
  while (i < n && kFixedLength[data[i]] == 1) {
    ++i;
  }
  return i;
}

// Follows the output as it arrives and checks that it is one valid DVI file: our preamble, a
// chain of pages numbered 1, 2, ... whose fonts are defined before their first selection, and a
// postamble that points back at them, defines exactly those fonts, and ends the file correctly.
class OutputCheck {
 public:
  explicit OutputCheck(std::string inputHead) : inputHead_(std::move(inputHead)) {
    collect(28, State::kPreamble);
  }

  void feed(const std::uint8_t* data, std::size_t n) {
    if (keptAll_ && kept_.size() + n <= kKeep) {
      kept_.insert(kept_.end(), data, data + n);
    } else if (keptAll_) {
      keptAll_ = false;
      std::vector<std::uint8_t>().swap(kept_);
    }
    std::size_t i = 0;
    while (i < n && error_.empty()) {
      if (skip_ > 0) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, n - i));
        skip_ -= take;
        i += take;
        continue;
      }
      if (need_ > 0) {
        const std::size_t take = std::min(need_ - field_.size(), n - i);
        field_.append(reinterpret_cast<const char*>(data + i), take);
        i += take;
        if (field_.size() == need_) {
          need_ = 0;
          handleField();
        }
        continue;
      }
      if (state_ == State::kBody) {
        i = skipOneByteCommands(data, i, n);
        if (i == n) {
          break;
        }
      }
      opcodeAt_ = size_ + static_cast<std::int64_t>(i);
      handleOpcode(data[i++]);
    }
    size_ += static_cast<std::int64_t>(n);
  }

  bool failed() const { return !error_.empty(); }
  std::int64_t size() const { return size_; }
  // The whole output, when it was small enough to keep.
  const std::vector<std::uint8_t>* bytes() const { return keptAll_ ? &kept_ : nullptr; }

  // Empty when the output seen is a complete, valid file.
  std::string finish() {
    if (!error_.empty()) {
      return error_;
    }
    if (state_ != State::kTrailer || need_ > 0) {
      return "output ends early, " + std::to_string(size_) + " bytes";
    }
    if (fill_ < 4 || fill_ > 7 || size_ % 4 != 0) {
      return "trailer has " + std::to_string(fill_) + " fill bytes in a file of " +
             std::to_string(size_);
    }
    for (int f = 0; f < 256; ++f) {
      if (!pageDefs_[static_cast<std::size_t>(f)].empty() &&
          !inPostamble_[static_cast<std::size_t>(f)]) {
        return "font " + std::to_string(f) + " is missing from the postamble";
      }
    }
    return "";
  }

 private:
  enum class State {
    kPreamble,
    kPageOrPost,
    kBop,
    kBody,
    kFontSelect,
    kSpecialLength,
    kFontDefHead,
    kFontDefName,
    kPost,
    kPostFonts,
    kPostPost,
    kTrailer,
  };

  void collect(std::size_t n, State next) {
    need_ = n;
    field_.clear();
    state_ = next;
  }

  void fault(const std::string& what) {
    if (error_.empty()) {
      error_ = what + " (output byte " + std::to_string(opcodeAt_) + ")";
    }
  }

  void handleOpcode(std::uint8_t op) {
    switch (state_) {
      case State::kPageOrPost:
        if (op == 139) {
          bopAt_ = opcodeAt_;
          collect(44, State::kBop);
        } else if (op == 248) {
          postAt_ = opcodeAt_;
          collect(28, State::kPost);
        } else {
          fault("command " + std::to_string(op) + " between pages");
        }
        return;
      case State::kBody:
        bodyOpcode(op);
        return;
      case State::kPostFonts:
        if (op == 243) {
          collect(15, State::kFontDefHead);
        } else if (op == 249) {
          collect(5, State::kPostPost);
        } else {
          fault("command " + std::to_string(op) + " in the postamble");
        }
        return;
      case State::kTrailer:
        if (op != 223) {
          fault("byte " + std::to_string(op) + " after post_post");
        }
        ++fill_;
        return;
      default:
        fault("internal: opcode in state " + std::to_string(static_cast<int>(state_)));
    }
  }

  void bodyOpcode(std::uint8_t op) {
    if (const int length = kFixedLength[op]; length > 0) {
      skip_ = static_cast<std::uint64_t>(length - 1);
    } else if (op == 140) {
      state_ = State::kPageOrPost;
    } else if (op >= 171 && op <= 234) {
      selectFont(op - 171);
    } else if (op == 235) {
      collect(1, State::kFontSelect);
    } else if (op >= 239 && op <= 242) {
      collect(static_cast<std::size_t>(op - 238), State::kSpecialLength);
    } else if (op == 243) {
      collect(15, State::kFontDefHead);
    } else {
      fault("command " + std::to_string(op) + " inside a page");
    }
  }

  void selectFont(int f) {
    if (pageDefs_[static_cast<std::size_t>(f)].empty()) {
      fault("font " + std::to_string(f) + " selected before its definition");
    }
  }

  void handleField() {
    switch (state_) {
      case State::kPreamble:
        if (field_.compare(0, 14, inputHead_, 0, 14) != 0 || inputHead_.size() < 14) {
          fault("preamble is not the input's");
        } else if (field_.compare(14, 14, "\rfolvex output") != 0) {
          fault("preamble comment");
        }
        state_ = State::kPageOrPost;
        return;
      case State::kBop: {
        if (signedAt(field_, 0) != pages_ + 1) {
          fault("page " + std::to_string(pages_ + 1) + " has c0 " +
                std::to_string(signedAt(field_, 0)));
        }
        for (std::size_t k = 1; k < 10; ++k) {
          if (signedAt(field_, 4 * k) != 0) {
            fault("count " + std::to_string(k) + " is not 0");
          }
        }
        if (signedAt(field_, 40) != lastBop_) {
          fault("bop back-pointer " + std::to_string(signedAt(field_, 40)) + ", expected " +
                std::to_string(lastBop_));
        }
        lastBop_ = static_cast<std::int32_t>(bopAt_);
        ++pages_;
        state_ = State::kBody;
        return;
      }
      case State::kFontSelect:
        selectFont(static_cast<unsigned char>(field_[0]));
        state_ = State::kBody;
        return;
      case State::kSpecialLength:
        skip_ = bigEndian(field_, 0, static_cast<int>(field_.size()));
        state_ = State::kBody;
        return;
      case State::kFontDefHead: {
        const std::size_t names = static_cast<unsigned char>(field_[13]) +
                                  static_cast<std::size_t>(static_cast<unsigned char>(field_[14]));
        fontDefHead_ = field_;
        collect(names, State::kFontDefName);
        return;
      }
      case State::kFontDefName:
        fontDefinition(std::string("\xF3") + fontDefHead_ + field_);
        return;
      case State::kPost:
        if (signedAt(field_, 0) != lastBop_) {
          fault("postamble p " + std::to_string(signedAt(field_, 0)));
        }
        if (signedAt(field_, 4) != 25400000 || signedAt(field_, 8) != 473628672) {
          fault("postamble num/den");
        }
        if (signedAt(field_, 12) < 1 || signedAt(field_, 12) > 1000000) {
          fault("postamble mag");
        }
        if (bigEndian(field_, 26, 2) != static_cast<std::uint32_t>(pages_)) {
          fault("postamble t " + std::to_string(bigEndian(field_, 26, 2)) + " for " +
                std::to_string(pages_) + " pages");
        }
        postamble_ = true;
        state_ = State::kPostFonts;
        return;
      case State::kPostPost:
        if (signedAt(field_, 0) != postAt_) {
          fault("post_post q " + std::to_string(signedAt(field_, 0)));
        }
        if (field_[4] != 2) {
          fault("id byte " + std::to_string(static_cast<unsigned char>(field_[4])));
        }
        state_ = State::kTrailer;
        return;
      default:
        fault("internal: field in state " + std::to_string(static_cast<int>(state_)));
    }
  }

  void fontDefinition(const std::string& def) {
    const auto f = static_cast<std::size_t>(static_cast<unsigned char>(def[1]));
    if (!postamble_) {
      if (!pageDefs_[f].empty()) {
        fault("font " + std::to_string(f) + " defined twice in the pages");
      }
      pageDefs_[f] = def;
      state_ = State::kBody;
      return;
    }
    if (pageDefs_[f].empty() || inPostamble_[f]) {
      fault("postamble defines font " + std::to_string(f) + " unused or twice");
    } else if (pageDefs_[f] != def) {
      fault("postamble definition of font " + std::to_string(f) + " differs from the page's");
    }
    inPostamble_[f] = true;
    state_ = State::kPostFonts;
  }

  static constexpr std::size_t kKeep = std::size_t{16} << 20;

  std::string inputHead_;
  std::vector<std::uint8_t> kept_;
  bool keptAll_ = true;
  State state_ = State::kPreamble;
  std::string field_;
  std::size_t need_ = 0;
  std::uint64_t skip_ = 0;
  std::int64_t size_ = 0;
  std::int64_t opcodeAt_ = 0;
  std::int64_t bopAt_ = 0;
  std::int64_t postAt_ = 0;
  std::int32_t lastBop_ = -1;
  std::int32_t pages_ = 0;
  bool postamble_ = false;
  int fill_ = 0;
  std::string fontDefHead_;
  std::array<std::string, 256> pageDefs_{};
  std::array<bool, 256> inPostamble_{};
  std::string error_;
};

// ---------------------------------------------------------------------------------------------
// Checking the output's content against the input pages that the progress display names

bool hasBytes(std::span<const std::uint8_t> b, std::uint64_t pos, std::uint64_t n) {
  return pos <= b.size() && n <= b.size() - pos;
}

std::uint32_t bigEndianAt(std::span<const std::uint8_t> b, std::size_t pos, int width) {
  std::uint32_t v = 0;
  for (int k = 0; k < width; ++k) {
    v = (v << 8) | b[pos + static_cast<std::size_t>(k)];
  }
  return v;
}

// Length of the command at pos that a page may hold, with its parameters; 0 for the others.
std::uint64_t commandSize(std::span<const std::uint8_t> b, std::size_t pos) {
  const std::uint8_t op = b[pos];
  if (kFixedLength[op] > 0) {
    return kFixedLength[op];
  }
  if (op >= 171 && op <= 234) {
    return 1;
  }
  if (op == 235) {
    return 2;
  }
  if (op >= 239 && op <= 242) {
    const int k = op - 238;
    if (!hasBytes(b, pos + 1, static_cast<std::uint64_t>(k))) {
      return 0;
    }
    return 1 + static_cast<std::uint64_t>(k) + bigEndianAt(b, pos + 1, k);
  }
  if (op >= 243 && op <= 246) {
    const std::size_t k = static_cast<std::size_t>(op - 242);
    if (!hasBytes(b, pos + 13 + k, 2)) {
      return 0;
    }
    return 15 + k + b[pos + 13 + k] + b[pos + 14 + k];
  }
  return 0;
}

// What a copied input page must look like in the output, font definitions left out: every
// command as it is, except that a font selection takes its shortest form, definitions inside
// the page are dropped, and on the first page a special beginning with "landscape" is dropped
// when the file has one at the head of that page. Empty optional for a page the walk cannot
// finish, which a successful run cannot have copied.
std::optional<std::vector<std::uint8_t>> expectedBody(std::span<const std::uint8_t> in,
                                                      std::size_t bop, bool firstPage,
                                                      bool landscape) {
  static constexpr std::string_view kLandscape = "landscape";
  std::vector<std::uint8_t> body;
  std::size_t pos = bop + 45;
  for (;;) {
    if (!hasBytes(in, pos, 1)) {
      return std::nullopt;
    }
    const std::uint8_t op = in[pos];
    if (op == 140) {
      return body;
    }
    const std::uint64_t size = commandSize(in, pos);
    if (size == 0 || !hasBytes(in, pos, size)) {
      return std::nullopt;
    }
    if ((op >= 171 && op <= 234) || op == 235) {
      const int font = op == 235 ? in[pos + 1] : op - 171;
      if (font <= 63) {
        body.push_back(static_cast<std::uint8_t>(171 + font));
      } else {
        body.push_back(235);
        body.push_back(static_cast<std::uint8_t>(font));
      }
    } else if (op >= 239 && op <= 242) {
      const std::size_t text = pos + 1 + static_cast<std::size_t>(op - 238);
      // Nine bytes are compared whatever the special's length.
      const bool dropped =
          firstPage && landscape && hasBytes(in, text, 9) &&
          std::equal(
              kLandscape.begin(), kLandscape.end(), in.begin() + static_cast<std::ptrdiff_t>(text));
      if (!dropped) {
        body.insert(body.end(),
                    in.begin() + static_cast<std::ptrdiff_t>(pos),
                    in.begin() + static_cast<std::ptrdiff_t>(pos + size));
      }
    } else if (op < 243 || op > 246) {
      body.insert(body.end(),
                  in.begin() + static_cast<std::ptrdiff_t>(pos),
                  in.begin() + static_cast<std::ptrdiff_t>(pos + size));
    }
    pos += static_cast<std::size_t>(size);
  }
}

// The bops of the input in file order, by the chain back from the postamble; empty when the
// chain cannot be followed. As in the program, the first page's opcode is not looked at.
std::vector<std::size_t> inputBops(std::span<const std::uint8_t> in) {
  const std::optional<Trailer> t = findTrailer(in);
  if (!t || !hasBytes(in, t->postAt, 29)) {
    return {};
  }
  const std::size_t pages = bigEndianAt(in, t->postAt + 27, 2);
  std::vector<std::size_t> bops(pages);
  std::int64_t p = static_cast<std::int32_t>(bigEndianAt(in, t->postAt + 1, 4));
  for (std::size_t n = pages; n > 0; --n) {
    const auto at = static_cast<std::size_t>(p);
    if (p < 0 || (n > 1 && (!hasBytes(in, at, 45) || in[at] != 139))) {
      return {};
    }
    bops[n - 1] = at;
    if (n > 1) {
      p = static_cast<std::int32_t>(bigEndianAt(in, at + 41, 4));
    }
  }
  return bops;
}

// The special that the program moves to the head of the first output page: an xxx1 whose text
// begins with "landscape", first among the first page's commands after the fixed-length ones.
std::optional<std::vector<std::uint8_t>> landscapeSpecial(std::span<const std::uint8_t> in,
                                                          std::size_t firstBop) {
  std::size_t pos = firstBop + 45;
  while (hasBytes(in, pos, 1) && kFixedLength[in[pos]] > 0) {
    pos += kFixedLength[in[pos]];
  }
  if (!hasBytes(in, pos, 11) || in[pos] != 239) {
    return std::nullopt;
  }
  static constexpr std::string_view kLandscape = "landscape";
  if (!std::equal(kLandscape.begin(),
                  kLandscape.end(),
                  in.begin() + static_cast<std::ptrdiff_t>(pos + 2))) {
    return std::nullopt;
  }
  const std::size_t size = 2 + std::size_t{in[pos + 1]};
  if (!hasBytes(in, pos, size)) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(in.begin() + static_cast<std::ptrdiff_t>(pos),
                                   in.begin() + static_cast<std::ptrdiff_t>(pos + size));
}

// For a finished run that showed its progress: the output pages, read without their font
// definitions, must be the input pages the progress display names, in its order, each inside
// push and pop after optional right4 and down4 offsets, with the landscape special (if any)
// once at the head of the first output page.
std::string checkContent(std::span<const std::uint8_t> in,
                         const std::vector<std::int64_t>& progress,
                         const std::vector<std::uint8_t>& out) {
  // The output's page bodies, concatenated, without definitions; already known to be valid.
  std::vector<std::uint8_t> bodies;
  std::size_t pos = 28;
  while (pos < out.size() && out[pos] == 139) {
    pos += 45;
    while (out[pos] != 140) {
      const auto size = static_cast<std::size_t>(commandSize(out, pos));
      if (out[pos] != 243) {
        bodies.insert(bodies.end(),
                      out.begin() + static_cast<std::ptrdiff_t>(pos),
                      out.begin() + static_cast<std::ptrdiff_t>(pos + size));
      }
      pos += size;
    }
    ++pos;
  }
  const std::vector<std::size_t> bops = inputBops(in);
  if (bops.empty()) {
    return progress.empty() && bodies.empty() ? "" : "the input's pages cannot be found";
  }
  std::size_t at = 0;
  const auto matches = [&](std::span<const std::uint8_t> want, std::size_t from) {
    return hasBytes(bodies, from, want.size()) &&
           std::equal(want.begin(), want.end(), bodies.begin() + static_cast<std::ptrdiff_t>(from));
  };
  const std::optional<std::vector<std::uint8_t>> landscape = landscapeSpecial(in, bops[0]);
  if (landscape && !progress.empty()) {
    if (!matches(*landscape, 0)) {
      return "the landscape special does not head the first output page";
    }
    at = landscape->size();
  }
  for (std::size_t k = 0; k < progress.size(); ++k) {
    const std::int64_t seq = progress[k];
    if (seq < 1 || seq > static_cast<std::int64_t>(bops.size())) {
      return "progress names page " + std::to_string(seq) + " of " + std::to_string(bops.size());
    }
    const auto index = static_cast<std::size_t>(seq - 1);
    std::optional<std::vector<std::uint8_t>> body =
        expectedBody(in, bops[index], index == 0, landscape.has_value());
    if (!body) {
      return "page " + std::to_string(seq) + " was copied but cannot be read";
    }
    body->insert(body->begin(), 141);
    body->push_back(142);
    // The offsets go between push and the page; right4 before down4, each only when not 0.
    bool found = false;
    for (const int offsets : {0, 1, 2, 3}) {
      std::size_t from = at + 1;
      if (!hasBytes(bodies, at, 1) || bodies[at] != 141) {
        break;
      }
      if ((offsets & 1) != 0) {
        if (!hasBytes(bodies, from, 5) || bodies[from] != 146) {
          continue;
        }
        from += 5;
      }
      if ((offsets & 2) != 0) {
        if (!hasBytes(bodies, from, 5) || bodies[from] != 160) {
          continue;
        }
        from += 5;
      }
      if (matches(std::span(*body).subspan(1), from)) {
        at = from + body->size() - 1;
        found = true;
        break;
      }
    }
    if (!found) {
      return "placement " + std::to_string(k + 1) + " (input page " + std::to_string(seq) +
             ") differs from the input page at output body byte " + std::to_string(at);
    }
  }
  if (at != bodies.size()) {
    return std::to_string(bodies.size() - at) +
           " bytes in the output pages after the last placement";
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// Streams

// The error stream: its beginning and its end are kept, the middle of a long progress display
// is not.
struct ErrCapture {
  std::string head;
  std::string tail;
  std::int64_t total = 0;

  static constexpr std::size_t kHead = 8192;
  static constexpr std::size_t kTail = 8192;

  // The page numbers of the progress display, "[n", in order: which input pages were copied.
  std::vector<std::int64_t> progress;
  bool inNumber = false;

  void add(const char* data, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
      const char ch = data[k];
      if (inNumber && ch >= '0' && ch <= '9') {
        progress.back() = std::min<std::int64_t>(progress.back() * 10 + (ch - '0'), 1 << 30);
      } else {
        inNumber = ch == '[';
        if (inNumber) {
          progress.push_back(0);
        }
      }
    }
    total += static_cast<std::int64_t>(n);
    if (head.size() < kHead) {
      head.append(data, std::min(n, kHead - head.size()));
    }
    tail.append(data, n);
    if (tail.size() > 8 * kTail) {
      tail.erase(0, tail.size() - kTail);
    }
  }
  bool complete() const { return total == static_cast<std::int64_t>(head.size()); }
};

ssize_t writeErr(void* cookie, const char* data, std::size_t n) {
  static_cast<ErrCapture*>(cookie)->add(data, n);
  return static_cast<ssize_t>(n);
}

ssize_t writeOutput(void* cookie, const char* data, std::size_t n) {
  static_cast<OutputCheck*>(cookie)->feed(reinterpret_cast<const std::uint8_t*>(data), n);
  return static_cast<ssize_t>(n);
}

std::FILE* openCookie(void* cookie, cookie_write_function_t* write) {
  cookie_io_functions_t io{};
  io.write = write;
  std::FILE* f = fopencookie(cookie, "w", io);
  if (f != nullptr) {
    setvbuf(f, nullptr, _IONBF, 0);
  }
  return f;
}

// Reads the FIFO out.dvi into an OutputCheck while the run writes it. Opened before the run,
// so the program's open for writing never waits.
class FifoReader {
 public:
  FifoReader(const std::string& path, OutputCheck& check) : check_(check) {
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 || pipe2(wake_.data(), O_CLOEXEC) != 0) {
      std::perror("fuzz harness: FIFO");
      std::abort();
    }
    thread_ = std::thread([this] { loop(); });
  }
  ~FifoReader() {
    const char c = 0;
    if (write(wake_[1], &c, 1) != 1) {
      std::abort();
    }
    thread_.join();
    close(fd_);
    close(wake_[0]);
    close(wake_[1]);
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

 private:
  void loop() {
    std::vector<std::uint8_t> buf(std::size_t{1} << 16);
    // Before a writer has come, a FIFO polls as idle; after it has gone, as hung up. A read
    // cannot tell the two apart: both return 0.
    bool writerGone = false;
    for (;;) {
      std::array<pollfd, 2> fds{{{wake_[0], POLLIN, 0}, {writerGone ? -1 : fd_, POLLIN, 0}}};
      if (poll(fds.data(), fds.size(), -1) < 0) {
        continue;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        const ssize_t n = read(fd_, buf.data(), buf.size());
        if (n > 0) {
          check_.feed(buf.data(), static_cast<std::size_t>(n));
        }
        continue;
      }
      if ((fds[1].revents & (POLLHUP | POLLERR)) != 0) {
        writerGone = true;
      }
      if ((fds[0].revents & POLLIN) != 0) {
        // The run is over, so its writer has closed: what is left is in the pipe.
        for (;;) {
          const ssize_t n = read(fd_, buf.data(), buf.size());
          if (n <= 0) {
            return;
          }
          check_.feed(buf.data(), static_cast<std::size_t>(n));
        }
      }
    }
  }

  OutputCheck& check_;
  int fd_ = -1;
  std::array<int, 2> wake_{-1, -1};
  std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
// The run

// Messages that only the command line raises: nothing else can stand before them.
constexpr std::array<std::string_view, 13> kCommandLineMessages = {
    "! Bad first page option (-f).",
    "! Bad last page option (-l).",
    "! Bad number of pages option (-n).",
    "! Bad page range option (-i).",
    "! Bad page range option (-x).",
    "! too many page ranges (-i).",
    "! too many page ranges (-x).",
    "! modulo must lie between 1 and 32",
    "! too many page specifications",
    "! Bad option, not one of filmnqrx?",
    "! can't open input file",
    "! can't open output file",
    "! output file is the same as the input file",
};

constexpr std::array<std::string_view, 14> kLaterMessages = {
    "! arithmetic overflow in parameter",
    "! dvi file too short",
    "! dvi file too long",
    "! rather short dvi file, ain't it?",
    "! dvi file malformed; impossible pointer",
    "! change this program to support non-TeX num/den values",
    "! impossible magnification value",
    "! impossible page count value",
    "! missed a bop somehow",
    "! Page specified not found",
    "! only nop's and font def's allowed in postamble",
    "! unexpected eof on DVI file",
    "! lost sync dvi in file lost dvi sync file in",
    "! output too large for DVI pointers",
};
// Both out-of-memory messages are left out on purpose: no input here needs more than a few
// hundred kilobytes, so either one would point at a runaway allocation.

bool isProgressText(std::string_view text) {
  return text.find_first_not_of("[]0123456789 \n") == std::string_view::npos;
}

bool isFontMessage(std::string_view line) {
  constexpr std::string_view kHead = "! font ";
  constexpr std::string_view kTail = " is used but not defined in the postamble";
  if (line.size() <= kHead.size() + kTail.size() || line.substr(0, kHead.size()) != kHead ||
      line.substr(line.size() - kTail.size()) != kTail) {
    return false;
  }
  const std::string_view n = line.substr(kHead.size(), line.size() - kHead.size() - kTail.size());
  return n.size() <= 3 && n.find_first_not_of("0123456789") == std::string_view::npos &&
         std::stoi(std::string(n)) <= 255;
}

bool isBadCommandLine(std::string_view line) {
  constexpr std::string_view kHead = "Bad dvi command was ";
  const std::size_t at = line.find(kHead);
  if (at == std::string_view::npos || !isProgressText(line.substr(0, at))) {
    return false;
  }
  const std::string_view rest = line.substr(at + kHead.size());
  const std::size_t mid = rest.find(" at ");
  return mid != std::string_view::npos && mid > 0 &&
         rest.substr(0, mid).find_first_not_of("0123456789") == std::string_view::npos &&
         rest.size() > mid + 4 &&
         rest.substr(mid + 4).find_first_not_of("0123456789") == std::string_view::npos;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view line) {
  for (const std::string_view m : list) {
    if (!m.empty() && m == line) {
      return true;
    }
  }
  return false;
}

struct Harness {
  Paths paths;
  std::string keepContents = "keep: a replaced output name must not empty this\n";
};

int lowestFreeFd() {
  const int fd = dup(0);
  if (fd >= 0) {
    close(fd);
  }
  return fd;
}

void writeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      close(fd) != 0) {
    std::perror(("fuzz harness: " + path).c_str());
    std::abort();
  }
}

std::string readFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string chooseTempRoot() {
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') {
    return t;
  }
  struct stat st {};
  return stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
}

Harness* harnessInstance = nullptr;

void removeTempDir() {
  if (harnessInstance != nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(harnessInstance->paths.dir, ignored);
  }
}

Harness& harness() {
  static Harness h = [] {
    Harness made;
    std::string templ = chooseTempRoot() + "/folvex-fuzz-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
      std::perror("fuzz harness: mkdtemp");
      std::abort();
    }
    made.paths = pathsIn(templ);
    if (mkfifo(made.paths.output.c_str(), 0644) != 0) {
      std::perror("fuzz harness: mkfifo");
      std::abort();
    }
    return made;
  }();
  if (harnessInstance == nullptr) {
    harnessInstance = &h;
    std::atexit(removeTempDir);
  }
  return h;
}

struct Outcome {
  int status = 0;
  ErrCapture err;
  std::string fifoVerdict;
  std::int64_t fifoBytes = 0;
  bool fifoFailed = false;
  std::string stdoutVerdict;
  std::int64_t stdoutBytes = 0;
  bool stdoutFailed = false;
  const std::vector<std::uint8_t>* fifoOutput = nullptr;
  const std::vector<std::uint8_t>* stdoutOutput = nullptr;
};

[[noreturn]] void reject(const FuzzCase& c, const Outcome& o, const std::string& why) {
  std::fprintf(stderr, "\n==== folvex fuzz check failed: %s\n---- command line:\n", why.c_str());
  for (const std::string& a : c.args) {
    std::fprintf(stderr, "  [%s]\n", a.c_str());
  }
  std::fprintf(stderr,
               "---- input %zu bytes%s; exit status %d; output %lld bytes (file) %lld (stdout)\n",
               c.file.size(),
               c.stdoutIsInput ? ", standard output is the input" : "",
               o.status,
               static_cast<long long>(o.fifoBytes),
               static_cast<long long>(o.stdoutBytes));
  std::fprintf(stderr,
               "---- error stream, %lld bytes; last part:\n%s\n----\n",
               static_cast<long long>(o.err.total),
               o.err.tail.substr(o.err.tail.size() > 2000 ? o.err.tail.size() - 2000 : 0).c_str());
  std::abort();
}

// Everything that must hold of a finished run, whatever the input.
void checkOutcome(const FuzzCase& c, const Outcome& o, const Harness& h, int freeFdBefore) {
  const auto fail = [&](const std::string& why) { reject(c, o, why); };
  if (o.status != 0 && o.status != 1) {
    fail("exit status " + std::to_string(o.status) + " with outputs that cannot fail to close");
  }
  if (readFileText(h.paths.input) !=
      std::string(reinterpret_cast<const char*>(c.file.data()), c.file.size())) {
    fail("the input file was changed");
  }
  if (access(h.paths.fresh.c_str(), F_OK) == 0) {
    fail("fresh.dvi exists after the run");
  }
  if (readFileText(h.paths.keep) != h.keepContents) {
    fail("keep.dvi lost its contents");
  }
  if (lowestFreeFd() != freeFdBefore) {
    fail("a file descriptor was left open");
  }
  if (o.fifoBytes > 0 && o.stdoutBytes > 0) {
    fail("output went both to a file and to standard output");
  }
  const std::string_view all = o.err.complete() ? std::string_view(o.err.head) : "";

  // Which arguments the parser saw as options, to know about -q and a named output.
  bool quiet = false;
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    const char* arg = c.args[i].c_str();
    if (takesValue(arg) && i + 1 < c.args.size()) {
      ++i;
    } else if (arg[0] == '-' && (arg[1] == 'q' || arg[1] == 'Q')) {
      quiet = true;
    }
  }
  const std::vector<std::size_t> names = fileNameArgs(c.args);
  const std::size_t fileNames = names.size();
  const std::string namesLine = fileNames > 1 ? std::string(kBannerLine) +
                                                    withExtension(c.args[names.front()]) + " -> " +
                                                    withExtension(c.args[names.back()]) + "\n"
                                              : "";

  if (o.status == 0) {
    const bool named = fileNames > 1;
    const std::string& verdict = named ? o.fifoVerdict : o.stdoutVerdict;
    if (!verdict.empty()) {
      fail("invalid output: " + verdict);
    }
    if (quiet) {
      if (o.err.total != 0) {
        fail("a quiet run wrote on the error stream");
      }
      return;
    }
    if (const std::vector<std::uint8_t>* out = named ? o.fifoOutput : o.stdoutOutput) {
      if (const std::string wrong = checkContent(c.file, o.err.progress, *out); !wrong.empty()) {
        fail("output content: " + wrong);
      }
    }
    const std::string& expected = namesLine;
    if (o.err.head.compare(0, expected.size(), expected) != 0) {
      fail("the error stream does not begin with the expected banner and names");
    }
    const auto tailStart = static_cast<std::size_t>(o.err.total) - o.err.tail.size();
    const std::size_t skip = tailStart < expected.size() ? expected.size() - tailStart : 0;
    if (!isProgressText(std::string_view(o.err.head).substr(expected.size())) ||
        !isProgressText(std::string_view(o.err.tail).substr(skip))) {
      fail("the error stream holds more than the progress display");
    }
    return;
  }

  // Status 1: one message line, last, and nothing before it that does not belong there.
  if (o.fifoFailed || o.stdoutFailed) {
    fail("the output written before the stop is not a valid beginning of a DVI file");
  }
  const std::string& t = o.err.tail;
  if (t.empty() || t.back() != '\n') {
    fail("the error stream does not end with a line");
  }
  const std::size_t lineEnd = t.size() - 1;
  const std::size_t lineStart = t.rfind('\n', lineEnd - 1) + 1;  // npos + 1 is 0
  const std::string_view line = std::string_view(t).substr(lineStart, lineEnd - lineStart);
  if (line == "    [-m modulo:pagespecs]") {
    if (all != std::string(kUsageText) + "\n") {
      fail("usage text not alone or not exact");
    }
    if (o.fifoBytes > 0 || o.stdoutBytes > 0) {
      fail("output written before the usage text");
    }
    return;
  }
  // A page cut short leaves its "[n" open, and the message follows on the same line.
  const std::size_t bang = line.find('!');
  if (bang == std::string_view::npos) {
    fail("the last line on the error stream is not a message");
  }
  const std::string_view message = line.substr(bang);
  std::string_view before = std::string_view(t).substr(0, lineStart + bang);
  if (message == "! no input file specified") {
    if (all != std::string(kBannerLine) + std::string(message) + "\n") {
      fail("no-input message without exactly the banner before it");
    }
    return;
  }
  if (contains(kCommandLineMessages, message)) {
    if (all != std::string(message) + "\n") {
      fail("a command-line message with other text before it");
    }
    if (o.fifoBytes > 0 || o.stdoutBytes > 0) {
      fail("output written before a command-line message");
    }
    return;
  }
  if (!contains(kLaterMessages, message) && !isFontMessage(message)) {
    fail("unknown message: " + std::string(message));
  }
  if (o.err.complete()) {
    const std::string expected = quiet ? "" : namesLine;
    // "! arithmetic overflow in parameter" may also come from the command line, before it.
    if (before.substr(0, expected.size()) == expected) {
      before.remove_prefix(expected.size());
    } else if (message != "! arithmetic overflow in parameter" || !before.empty()) {
      fail("the error stream does not begin with the expected banner and names");
    }
  }
  if (message == "! lost sync dvi in file lost dvi sync file in") {
    const std::size_t prev = before.size() >= 2 ? before.rfind('\n', before.size() - 2) + 1 : 0;
    const std::string_view badLine = before.substr(prev);
    if (bang != 0 || badLine.empty() || !isBadCommandLine(badLine.substr(0, badLine.size() - 1))) {
      fail("lost sync without the line that names the bad command");
    }
    before.remove_suffix(badLine.size() - badLine.find("Bad dvi command was "));
  }
  if (!isProgressText(before.substr(
          before.size() > ErrCapture::kTail ? before.size() - ErrCapture::kTail : 0))) {
    fail("text other than progress before the message");
  }
  if (quiet && o.err.complete() && !before.empty()) {
    fail("a quiet run showed progress");
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The trailer, found the way the program finds it

std::optional<Trailer> findTrailer(std::span<const std::uint8_t> file) {
  const std::size_t length = file.size();
  if (length < 13) {
    return std::nullopt;
  }
  std::size_t q = length - 3;
  while (q >= 10 && !(file[q] == 2 && file[q + 1] == 223 && file[q + 2] == 223)) {
    --q;
  }
  if (q < 10) {
    return std::nullopt;
  }
  std::uint32_t post = 0;
  for (std::size_t k = q - 4; k < q; ++k) {
    post = (post << 8) | file[k];
  }
  if (post > q - 4) {
    return std::nullopt;
  }
  return Trailer{q - 4, post};
}

namespace {

// The page count t in the postamble; 0 when there is none.
std::uint64_t declaredPages(std::span<const std::uint8_t> file) {
  const std::optional<Trailer> t = findTrailer(file);
  if (!t || t->postAt + 29 > file.size()) {
    return 0;
  }
  return std::uint64_t{file[t->postAt + 27]} * 256 + file[t->postAt + 28];
}

// The file with `gap` zero bytes before its postamble and the postamble pointer moved to match;
// unchanged without a trailer. Everything before the gap keeps its position.
std::vector<std::uint8_t> spreadFile(std::span<const std::uint8_t> file, std::size_t gap) {
  const std::optional<Trailer> t = findTrailer(file);
  if (!t) {
    return {file.begin(), file.end()};
  }
  std::vector<std::uint8_t> out(file.begin(),
                                file.begin() + static_cast<std::ptrdiff_t>(t->postAt));
  out.resize(out.size() + gap, 0);
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(t->postAt), file.end());
  const std::size_t moved = t->postAt + gap;
  for (int k = 0; k < 4; ++k) {
    out[t->pointerAt + gap + static_cast<std::size_t>(k)] =
        static_cast<std::uint8_t>(moved >> (24 - 8 * k));
  }
  return out;
}

}  // namespace

std::uint64_t outputBound(const FuzzCase& c) {
  // Each layout entry places any page at most once, and an entry takes at least one character,
  // counted generously here: every ',' or '-' may start one, every "(" may end one and start one.
  std::uint64_t entries = 1;
  for (const std::string& a : c.args) {
    if (a.empty() || a[0] == '/') {
      continue;  // a file name; options and values never hold a '/'
    }
    std::uint64_t n = 1;
    for (std::size_t k = 1; k < a.size(); ++k) {  // past the '-' of an option
      n += a[k] == ',' || a[k] == '-' ? 1U : a[k] == '(' ? 2U : 0U;
    }
    entries = std::max(entries, n);
  }
  entries = std::min<std::uint64_t>(entries, 32);
  // A placed page is at most the whole file plus its frame; fonts are defined once each.
  return declaredPages(c.file) * entries * (c.file.size() + 64) + 256 * 530 + 1024;
}

Paths pathsIn(const std::string& dir) {
  return Paths{dir, dir + "/in.dvi", dir + "/out.dvi", dir + "/fresh.dvi", dir + "/keep.dvi"};
}

FuzzCase decodeCase(std::span<const std::uint8_t> data, const Paths& paths) {
  FuzzCase c;
  const std::size_t h = data.empty() ? 0 : std::min<std::size_t>(data[0], data.size() - 1);
  HeaderReader r(data.subspan(data.empty() ? 0 : 1, h));
  c.file = data.subspan(data.empty() ? 0 : 1 + h);
  std::size_t gap = 0;
  const auto option = [&](char letter, std::uint8_t variant, std::string value) {
    std::string flag = std::string("-") + letter;
    if ((variant & 1) != 0) {
      c.args.push_back(flag);
      c.args.push_back(std::move(value));
    } else {
      c.args.push_back(flag + value);
    }
  };
  while (!r.done() && c.args.size() < kMaxArgs) {
    const std::uint8_t b = r.next();
    const auto variant = static_cast<std::uint8_t>(b >> 4);
    switch (static_cast<ArgKind>(b & 15)) {
      case kInputName:
        c.args.push_back(inputName(variant, paths));
        break;
      case kOutputName:
        c.args.push_back(outputName(variant, paths));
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
          gap = std::size_t{variant} * 40960 + std::size_t{r.next()} * 61;
        }
        break;
    }
  }
  confine(c.args, paths);
  if (gap > 0) {
    c.spread = spreadFile(c.file, gap);
    c.file = c.spread;
  }
  return c;
}

// ---------------------------------------------------------------------------------------------
// Encoding, for the seeds

void CaseEncoder::kind(ArgKind k, int variant) {
  header_.push_back(static_cast<std::uint8_t>(k | (variant << 4)));
}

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
    digits(std::to_string(value));
  }
}

void CaseEncoder::digits(const std::string& text) {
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

namespace {

std::size_t digitRun(const std::string& text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
    ++end;
  }
  return end;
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

CaseEncoder& CaseEncoder::page(char letter, const std::string& prefix, std::int64_t value,
                               bool separate) {
  kind(letter == 'f' ? kFirstPage : kLastPage, separate ? 1 : 0);
  if (prefix.empty()) {
    header_.push_back(0);
  } else if (prefix == "@") {
    header_.push_back(1);
  } else {  // "(@k)"
    header_.push_back(2);
    digits(prefix.substr(2, prefix.size() - 3));
  }
  header_.push_back(value < 0 ? 1 : 0);
  number(static_cast<std::uint64_t>(value < 0 ? -value : value));
  noTail();
  return *this;
}

CaseEncoder& CaseEncoder::maxPages(std::int64_t value, bool separate) {
  kind(kMaxPages, separate ? 1 : 0);
  header_.push_back(value < 0 ? 1 : 0);
  number(static_cast<std::uint64_t>(value < 0 ? -value : value));
  noTail();
  return *this;
}

CaseEncoder& CaseEncoder::ranges(char letter, const std::string& list, bool separate) {
  kind(letter == 'i' ? kInclude : kExclude, separate ? 1 : 0);
  std::vector<std::string> items;
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    items.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  if (items.size() > 6) {
    throw std::length_error("more than six ranges: " + list);
  }
  header_.push_back(static_cast<std::uint8_t>(items.size()));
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
    digits(item.substr(pos, stop - pos));
    pos = stop;
  };
  for (const std::string& item : items) {
    const bool pair = item.find("..") != std::string::npos;
    header_.push_back(pair ? 1 : 0);
    std::size_t pos = 0;
    end(item, pos);
    if (pair) {
      pos += 2;
      end(item, pos);
    }
  }
  noTail();
  return *this;
}

CaseEncoder& CaseEncoder::layout(const std::string& pattern, bool separate) {
  kind(kLayout, separate ? 1 : 0);
  std::size_t pos = 0;
  const std::size_t colon = pattern.find(':');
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
    const std::string unit = text.substr(q);
    std::size_t u = 0;
    while (u < kUnitChoices.size() && kUnitChoices[u] != unit) {
      ++u;
    }
    if (u == kUnitChoices.size()) {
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
    if (numEnd > p) {
      f |= 2;
      digits(item.substr(p, numEnd - p));
    }
    if (numEnd < item.size() && item[numEnd] == '(') {
      f |= 4;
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
  if (text.empty() || text[0] != '-' || text.size() > 24) {
    throw std::invalid_argument("a literal argument is '-' and at most 23 more bytes: " + text);
  }
  kind(kLiteral, 0);
  header_.push_back(static_cast<std::uint8_t>(text.size() - 1));
  header_.insert(header_.end(), text.begin() + 1, text.end());
  return *this;
}

CaseEncoder& CaseEncoder::stdoutIsInput() {
  kind(kStdoutIsInput, 0);
  return *this;
}

CaseEncoder& CaseEncoder::gapBeforePostamble(int variant, std::uint8_t fine) {
  kind(kStdoutIsInput, variant);
  header_.push_back(fine);
  return *this;
}

std::vector<std::uint8_t> CaseEncoder::finish(std::span<const std::uint8_t> file) const {
  if (header_.size() > 255) {
    throw std::length_error("fuzz header longer than 255 bytes");
  }
  std::vector<std::uint8_t> data;
  data.push_back(static_cast<std::uint8_t>(header_.size()));
  data.insert(data.end(), header_.begin(), header_.end());
  data.insert(data.end(), file.begin(), file.end());
  return data;
}

// ---------------------------------------------------------------------------------------------

int runCase(std::span<const std::uint8_t> data) {
  Harness& h = harness();
  const FuzzCase c = decodeCase(data, h.paths);
  if (outputBound(c) > kOutputCap) {
    return -1;
  }
  const int freeFdBefore = lowestFreeFd();

  writeFile(h.paths.input, c.file);
  writeFile(h.paths.keep,
            std::span(reinterpret_cast<const std::uint8_t*>(h.keepContents.data()),
                      h.keepContents.size()));
  unlink(h.paths.fresh.c_str());

  std::vector<const char*> argv{"folvex"};
  bool usesFifo = false;
  for (const std::string& a : c.args) {
    argv.push_back(a.c_str());
    usesFifo = usesFifo || isFifoName(a, h.paths);
  }
  argv.push_back(nullptr);

  const std::string head(reinterpret_cast<const char*>(c.file.data()),
                         std::min<std::size_t>(c.file.size(), 14));
  Outcome o;
  OutputCheck stdoutCheck(head);
  OutputCheck fifoCheck(head);
  std::FILE* err = openCookie(&o.err, writeErr);
  std::FILE* out = c.stdoutIsInput ? std::fopen(h.paths.input.c_str(), "ab")
                                   : openCookie(&stdoutCheck, writeOutput);
  if (err == nullptr || out == nullptr) {
    std::perror("fuzz harness: streams");
    std::abort();
  }
  {
    std::unique_ptr<FifoReader> fifo;
    if (usesFifo) {
      fifo = std::make_unique<FifoReader>(h.paths.output, fifoCheck);
    }
    o.status = runMain(static_cast<int>(argv.size() - 1), argv.data(), out, err);
    std::fclose(out);
    std::fclose(err);
  }
  o.fifoBytes = fifoCheck.size();
  o.fifoFailed = fifoCheck.failed();
  o.fifoVerdict = fifoCheck.finish();
  o.stdoutBytes = stdoutCheck.size();
  o.stdoutFailed = stdoutCheck.failed();
  o.stdoutVerdict = stdoutCheck.finish();
  o.fifoOutput = fifoCheck.bytes();
  o.stdoutOutput = stdoutCheck.bytes();
  checkOutcome(c, o, h, freeFdBefore);
  return o.status;
}

std::string describeCase(std::span<const std::uint8_t> data) {
  const FuzzCase c = decodeCase(data, pathsIn("$DIR"));
  std::string text;
  for (const std::string& a : c.args) {
    text += "  [" + a + "]\n";
  }
  text += "  input: " + std::to_string(c.file.size()) + " bytes" +
          (c.stdoutIsInput ? ", standard output is the input\n" : "\n");
  if (outputBound(c) > kOutputCap) {
    text += "  not run: its output could exceed " + std::to_string(kOutputCap >> 20) + " MB\n";
  }
  return text;
}

}  // namespace folvex::fuzz
