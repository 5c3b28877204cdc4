#include "fuzz/output_check.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "dvi_in/dvi_format.hpp"
#include "fuzz/dvi_bytes.hpp"

namespace folvex::fuzz {
namespace {

// The comment of the preamble the program writes; the fields before it are the input's.
constexpr std::string_view kComment = "folvex output";
constexpr std::size_t kPreambleLength = pre_field::comment + kComment.size();
constexpr auto kBop = static_cast<std::size_t>(kBopLength);
// A font definition in the output is always fnt_def1: its head ends with a and l.
constexpr auto kDefAreaAt = static_cast<std::size_t>(fontDefAreaLength(1));

// Length of every command whose size is fixed, 0 for the others; written out here rather than
// taken from the program's commandLength, so that a wrong entry there shows up as an invalid
// output.
constexpr std::array<std::uint8_t, 256> kFixedLength = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = op::set_char_0; c < op::set1; ++c) {
    t[static_cast<std::size_t>(c)] = 1;
  }
  for (const int first :
       {op::set1, op::put1, op::right1, op::w1, op::x1, op::down1, op::y1, op::z1}) {
    for (int k = 0; k < 4; ++k) {
      t[static_cast<std::size_t>(first + k)] = static_cast<std::uint8_t>(k + 2);
    }
  }
  t[op::set_rule] = 9;
  t[op::put_rule] = 9;
  for (const int one : {op::nop, op::push, op::pop, op::w0, op::x0, op::y0, op::z0}) {
    t[static_cast<std::size_t>(one)] = 1;
  }
  // fnt2..fnt4: passed through unchanged.
  t[op::fnt2] = 3;
  t[op::fnt3] = 4;
  t[op::fnt4] = 5;
  return t;
}();

bool isFontNumber(int op) {
  return op >= op::fnt_num_0 && op <= op::fnt_num_63;
}

bool isSpecial(int op) {
  return op >= op::xxx1 && op <= op::xxx4;
}

bool isFontDef(int op) {
  return op >= op::fnt_def1 && op <= op::fnt_def4;
}

// Width of the length field of xxx1..xxx4.
int specialWidth(int op) {
  return op - op::xxx1 + 1;
}

// Whether the text at pos begins with "landscape"; nine bytes are compared whatever the
// special's length.
bool landscapeTextAt(std::span<const std::uint8_t> b, std::size_t pos) {
  return hasBytes(b, pos, kLandscape.size()) &&
         std::equal(
             kLandscape.begin(), kLandscape.end(), b.begin() + static_cast<std::ptrdiff_t>(pos));
}

// The common case by far, and most of the checking time on large outputs: runs of one-byte
// commands. Left unchecked by the sanitizers, which are there for the program, not for this loop.
__attribute__((no_sanitize("address", "undefined"))) std::size_t skipOneByteCommands(
    const std::uint8_t* data, std::size_t i, std::size_t n) {
  while (i < n && kFixedLength[data[i]] == 1) {
    ++i;
  }
  return i;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The output as a stream

OutputCheck::OutputCheck(std::span<const std::uint8_t> inputHead)
    : inputHead_(inputHead.begin(), inputHead.end()) {
  collect(kPreambleLength, State::kPreamble);
}

void OutputCheck::feed(std::span<const std::uint8_t> data) {
  const std::size_t n = data.size();
  if (keptAll_ && kept_.size() + n <= kKeep) {
    kept_.insert(kept_.end(), data.begin(), data.end());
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
      const auto from = data.begin() + static_cast<std::ptrdiff_t>(i);
      field_.insert(field_.end(), from, from + static_cast<std::ptrdiff_t>(take));
      i += take;
      if (field_.size() == need_) {
        need_ = 0;
        handleField();
      }
      continue;
    }
    if (state_ == State::kBody) {
      i = skipOneByteCommands(data.data(), i, n);
      if (i == n) {
        break;
      }
    }
    opcodeAt_ = size_ + static_cast<std::int64_t>(i);
    handleOpcode(data[i++]);
  }
  size_ += static_cast<std::int64_t>(n);
}

std::string OutputCheck::finish() const {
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
  for (std::size_t f = 0; f < 256; ++f) {
    if (!pageDefs_[f].empty() && !inPostamble_[f]) {
      return "font " + std::to_string(f) + " is missing from the postamble";
    }
  }
  return "";
}

void OutputCheck::collect(std::size_t length, State next) {
  need_ = length;
  field_.clear();
  state_ = next;
}

void OutputCheck::collectCommand(std::uint8_t opcode, std::size_t length, State next) {
  collect(length, next);
  field_.push_back(opcode);
}

void OutputCheck::fault(const std::string& what) {
  if (error_.empty()) {
    error_ = what + " (output byte " + std::to_string(opcodeAt_) + ")";
  }
}

void OutputCheck::handleOpcode(std::uint8_t op) {
  switch (state_) {
    case State::kPageOrPost:
      if (op == op::bop) {
        bopAt_ = opcodeAt_;
        collectCommand(op, kBop, State::kBop);
      } else if (op == op::post) {
        postAt_ = opcodeAt_;
        collectCommand(op, post_field::fontDefs, State::kPost);
      } else {
        fault("command " + std::to_string(op) + " between pages");
      }
      return;
    case State::kBody:
      bodyOpcode(op);
      return;
    case State::kPostFonts:
      if (op == op::fnt_def1) {
        collectCommand(op, kDefAreaAt + 2, State::kFontDefHead);
      } else if (op == op::post_post) {
        collectCommand(op, post_post_field::id + 1, State::kPostPost);
      } else {
        fault("command " + std::to_string(op) + " in the postamble");
      }
      return;
    case State::kTrailer:
      if (op != kTrailerFill) {
        fault("byte " + std::to_string(op) + " after post_post");
      }
      ++fill_;
      return;
    default:
      fault("internal: opcode in state " + std::to_string(static_cast<int>(state_)));
  }
}

void OutputCheck::bodyOpcode(std::uint8_t op) {
  if (const int length = kFixedLength[op]; length > 0) {
    skip_ = static_cast<std::uint64_t>(length - 1);
  } else if (op == op::eop) {
    state_ = State::kPageOrPost;
  } else if (isFontNumber(op)) {
    selectFont(op - op::fnt_num_0);
  } else if (op == op::fnt1) {
    collectCommand(op, 2, State::kFontSelect);
  } else if (isSpecial(op)) {
    collectCommand(op, static_cast<std::size_t>(1 + specialWidth(op)), State::kSpecialLength);
  } else if (op == op::fnt_def1) {
    collectCommand(op, kDefAreaAt + 2, State::kFontDefHead);
  } else {
    fault("command " + std::to_string(op) + " inside a page");
  }
}

void OutputCheck::selectFont(int f) {
  if (pageDefs_[static_cast<std::size_t>(f)].empty()) {
    fault("font " + std::to_string(f) + " selected before its definition");
  }
}

void OutputCheck::handleField() {
  switch (state_) {
    case State::kPreamble: {
      const auto head = static_cast<std::size_t>(pre_field::commentLength);
      const auto comment = field_.begin() + pre_field::comment;
      if (inputHead_.size() < head ||
          !std::equal(
              field_.begin(), field_.begin() + pre_field::commentLength, inputHead_.begin())) {
        fault("preamble is not the input's");
      } else if (std::size_t{field_[head]} != kComment.size() ||
                 !std::equal(kComment.begin(), kComment.end(), comment)) {
        fault("preamble comment");
      }
      state_ = State::kPageOrPost;
      return;
    }
    case State::kBop: {
      const std::int32_t c0 = signedQuad(field_, bop_field::count0);
      if (c0 != pages_ + 1) {
        fault("page " + std::to_string(pages_ + 1) + " has c0 " + std::to_string(c0));
      }
      for (std::size_t k = 1; k < 10; ++k) {
        if (signedQuad(field_, bop_field::count0 + 4 * k) != 0) {
          fault("count " + std::to_string(k) + " is not 0");
        }
      }
      if (const std::int32_t p = signedQuad(field_, bop_field::previous); p != lastBop_) {
        fault("bop back-pointer " + std::to_string(p) + ", expected " + std::to_string(lastBop_));
      }
      lastBop_ = static_cast<std::int32_t>(bopAt_);
      ++pages_;
      state_ = State::kBody;
      return;
    }
    case State::kFontSelect:
      selectFont(field_[1]);
      state_ = State::kBody;
      return;
    case State::kSpecialLength:
      skip_ = bigEndian(field_, 1, static_cast<int>(field_.size() - 1));
      state_ = State::kBody;
      return;
    case State::kFontDefHead: {
      // The name follows in the same command; a definition may have none.
      const std::size_t names = std::size_t{field_[kDefAreaAt]} + field_[kDefAreaAt + 1];
      if (names == 0) {
        fontDefinition();
      } else {
        need_ = field_.size() + names;
        state_ = State::kFontDefName;
      }
      return;
    }
    case State::kFontDefName:
      fontDefinition();
      return;
    case State::kPost:
      if (signedQuad(field_, post_field::lastBop) != lastBop_) {
        fault("postamble p " + std::to_string(signedQuad(field_, post_field::lastBop)));
      }
      if (signedQuad(field_, post_field::num) != kTexNum ||
          signedQuad(field_, post_field::den) != kTexDen) {
        fault("postamble num/den");
      }
      if (const std::int32_t mag = signedQuad(field_, post_field::mag); mag < 1 || mag > 1000000) {
        fault("postamble mag");
      }
      if (const std::uint32_t t = bigEndian(field_, post_field::pageCount, 2);
          t != static_cast<std::uint32_t>(pages_)) {
        fault("postamble t " + std::to_string(t) + " for " + std::to_string(pages_) + " pages");
      }
      postamble_ = true;
      state_ = State::kPostFonts;
      return;
    case State::kPostPost:
      if (signedQuad(field_, post_post_field::postamble) != postAt_) {
        fault("post_post q " + std::to_string(signedQuad(field_, post_post_field::postamble)));
      }
      if (field_[post_post_field::id] != kDviId) {
        fault("id byte " + std::to_string(field_[post_post_field::id]));
      }
      state_ = State::kTrailer;
      return;
    default:
      fault("internal: field in state " + std::to_string(static_cast<int>(state_)));
  }
}

void OutputCheck::fontDefinition() {
  const std::size_t f = field_[1];
  if (!postamble_) {
    if (!pageDefs_[f].empty()) {
      fault("font " + std::to_string(f) + " defined twice in the pages");
    }
    pageDefs_[f] = field_;
    state_ = State::kBody;
    return;
  }
  if (pageDefs_[f].empty() || inPostamble_[f]) {
    fault("postamble defines font " + std::to_string(f) + " unused or twice");
  } else if (pageDefs_[f] != field_) {
    fault("postamble definition of font " + std::to_string(f) + " differs from the page's");
  }
  inPostamble_[f] = true;
  state_ = State::kPostFonts;
}

// ---------------------------------------------------------------------------------------------
// The output's content against the input pages that the progress display names

namespace {

// Length of the command at pos that a page may hold, with its parameters; 0 for the others.
std::uint64_t commandSize(std::span<const std::uint8_t> b, std::size_t pos) {
  const std::uint8_t op = b[pos];
  if (kFixedLength[op] > 0) {
    return kFixedLength[op];
  }
  if (isFontNumber(op)) {
    return 1;
  }
  if (op == op::fnt1) {
    return 2;
  }
  if (isSpecial(op)) {
    const int k = specialWidth(op);
    if (!hasBytes(b, pos + 1, static_cast<std::uint64_t>(k))) {
      return 0;
    }
    return 1 + static_cast<std::uint64_t>(k) + bigEndian(b, pos + 1, k);
  }
  if (isFontDef(op)) {
    const int k = op - op::fnt_def1 + 1;
    const std::size_t area = pos + static_cast<std::size_t>(fontDefAreaLength(k));
    if (!hasBytes(b, area, 2)) {
      return 0;
    }
    return static_cast<std::uint64_t>(fontDefLength(k, b[area], b[area + 1]));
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
  std::vector<std::uint8_t> body;
  std::size_t pos = bop + kBop;
  const auto copy = [&](std::uint64_t size) {
    body.insert(body.end(),
                in.begin() + static_cast<std::ptrdiff_t>(pos),
                in.begin() + static_cast<std::ptrdiff_t>(pos + size));
  };
  for (;;) {
    if (!hasBytes(in, pos, 1)) {
      return std::nullopt;
    }
    const std::uint8_t op = in[pos];
    if (op == op::eop) {
      return body;
    }
    const std::uint64_t size = commandSize(in, pos);
    if (size == 0 || !hasBytes(in, pos, size)) {
      return std::nullopt;
    }
    if (isFontNumber(op) || op == op::fnt1) {
      const int font = op == op::fnt1 ? in[pos + 1] : op - op::fnt_num_0;
      if (font <= 63) {
        body.push_back(static_cast<std::uint8_t>(op::fnt_num_0 + font));
      } else {
        body.push_back(op::fnt1);
        body.push_back(static_cast<std::uint8_t>(font));
      }
    } else if (isSpecial(op)) {
      const std::size_t text = pos + 1 + static_cast<std::size_t>(specialWidth(op));
      if (!(firstPage && landscape && landscapeTextAt(in, text))) {
        copy(size);
      }
    } else if (!isFontDef(op)) {
      copy(size);
    }
    pos += static_cast<std::size_t>(size);
  }
}

// The bops of the input in file order, by the chain back from the postamble; empty when the
// chain cannot be followed. As in the program, the first page's opcode is not looked at.
std::vector<std::size_t> inputBops(std::span<const std::uint8_t> in) {
  const std::optional<Trailer> t = findTrailer(in);
  if (!t || !hasBytes(in, t->postAt, post_field::fontDefs)) {
    return {};
  }
  const std::size_t pages = bigEndian(in, t->postAt + post_field::pageCount, 2);
  std::vector<std::size_t> bops(pages);
  std::int64_t p = signedQuad(in, t->postAt + post_field::lastBop);
  for (std::size_t n = pages; n > 0; --n) {
    const auto at = static_cast<std::size_t>(p);
    if (p < 0 || (n > 1 && (!hasBytes(in, at, kBop) || in[at] != op::bop))) {
      return {};
    }
    bops[n - 1] = at;
    if (n > 1) {
      p = signedQuad(in, at + bop_field::previous);
    }
  }
  return bops;
}

// The special that the program moves to the head of the first output page: an xxx1 whose text
// begins with "landscape", first among the first page's commands after the fixed-length ones.
std::optional<std::vector<std::uint8_t>> landscapeSpecial(std::span<const std::uint8_t> in,
                                                          std::size_t firstBop) {
  std::size_t pos = firstBop + kBop;
  while (hasBytes(in, pos, 1) && kFixedLength[in[pos]] > 0) {
    pos += kFixedLength[in[pos]];
  }
  if (!hasBytes(in, pos, 1) || in[pos] != op::xxx1 || !landscapeTextAt(in, pos + 2)) {
    return std::nullopt;
  }
  const std::size_t size = 2 + std::size_t{in[pos + 1]};
  if (!hasBytes(in, pos, size)) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(in.begin() + static_cast<std::ptrdiff_t>(pos),
                                   in.begin() + static_cast<std::ptrdiff_t>(pos + size));
}

// The output's page bodies, concatenated, without definitions.
std::vector<std::uint8_t> outputBodies(const std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> bodies;
  std::size_t pos = kPreambleLength;
  while (pos < out.size() && out[pos] == op::bop) {
    pos += kBop;
    while (out[pos] != op::eop) {
      const auto size = static_cast<std::size_t>(commandSize(out, pos));
      if (out[pos] != op::fnt_def1) {
        bodies.insert(bodies.end(),
                      out.begin() + static_cast<std::ptrdiff_t>(pos),
                      out.begin() + static_cast<std::ptrdiff_t>(pos + size));
      }
      pos += size;
    }
    ++pos;
  }
  return bodies;
}

}  // namespace

std::string checkContent(std::span<const std::uint8_t> in,
                         const std::vector<std::int64_t>& progress,
                         const std::vector<std::uint8_t>& out) {
  const std::vector<std::uint8_t> bodies = outputBodies(out);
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
    body->insert(body->begin(), op::push);
    body->push_back(op::pop);
    // The offsets go between push and the page; right4 before down4, each only when not 0.
    bool found = false;
    for (const int offsets : {0, 1, 2, 3}) {
      std::size_t from = at + 1;
      if (!hasBytes(bodies, at, 1) || bodies[at] != op::push) {
        break;
      }
      if ((offsets & 1) != 0) {
        if (!hasBytes(bodies, from, 5) || bodies[from] != op::right4) {
          continue;
        }
        from += 5;
      }
      if ((offsets & 2) != 0) {
        if (!hasBytes(bodies, from, 5) || bodies[from] != op::down4) {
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

}  // namespace folvex::fuzz
