/*
 * Checks a DVI output as it streams past in pieces of any size, holding only the current field and
 * the font definitions. A byte is first spent on a pending skip, then on a field being gathered,
 * and only otherwise read as an opcode, which sets up the next skip or field. Completed fields are
 * compared with running state such as the page count and the last bop's position, so pieces must
 * arrive in file order. The first fault ends the checking, and the verdict is for a whole file,
 * asked for after the last piece.
 */
#include "fuzz/output_check.hpp"

#include <algorithm>
#include <string_view>

#include "dvi_in/dvi_format.hpp"
#include "fuzz/dvi_bytes.hpp"

namespace folvex::fuzz {
namespace {

// The comment of the preamble the program writes; the fields before it are the input's.
constexpr std::string_view kComment = "folvex output";
// In DVI the comment text starts at offset 15; with its 13 characters the preamble is 28 bytes.
constexpr std::size_t kPreambleLength = pre_field::comment + kComment.size();
constexpr auto kBop = static_cast<std::size_t>(kBopLength);
// A font definition in the output is always fnt_def1: its head ends with a and l.
constexpr auto kDefAreaAt = static_cast<std::size_t>(fontDefAreaLength(1));

bool isFontNumber(int op) {
  return op >= op::fnt_num_0 && op <= op::fnt_num_63;
}

bool isSpecial(int op) {
  return op >= op::xxx1 && op <= op::xxx4;
}

// Width of the length field of xxx1..xxx4.
int specialWidth(int op) {
  return op - op::xxx1 + 1;
}

// The common case by far, and most of the checking time on large outputs: runs of one-byte
// commands. Left unchecked by the sanitizers, which are there for the program, not for this loop.
__attribute__((no_sanitize("address", "undefined"))) std::size_t skipOneByteCommands(
    const std::uint8_t* data, std::size_t i, std::size_t n) {
  // Stops at n when the piece runs out, which the caller must test before it reads an opcode.
  while (i < n && kFixedLength[data[i]] == 1) {
    ++i;
  }
  return i;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The output as a stream

OutputCheck::OutputCheck(std::span<const std::uint8_t> inputHead, std::uint8_t id)
    : inputHead_(inputHead.begin(), inputHead.end()), id_(id) {
  // The preamble has a known length, so it is gathered as one field, its opcode included, before
  // any opcode is interpreted.
  collect(kPreambleLength, State::kPreamble);
}

void OutputCheck::feed(std::span<const std::uint8_t> data) {
  const std::size_t n = data.size();
  std::size_t i = 0;
  while (i < n && error_.empty()) {
    // A skip may outlast the piece: a four-byte command whose opcode is the last byte here leaves
    // 3, which the next call uses up.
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
        // Cleared before the handler runs, because a font definition's head sets it again to
        // gather the name that follows.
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
    // size_ still counts only the earlier pieces here, so the sum is the opcode's offset in the
    // whole output.
    opcodeAt_ = size_ + static_cast<std::int64_t>(i);
    handleOpcode(data[i++]);
  }
  // Counted in full even when a fault ended the loop early.
  size_ += static_cast<std::int64_t>(n);
}

std::string OutputCheck::finish() const {
  if (!error_.empty()) {
    return error_;
  }
  if (state_ != State::kTrailer || need_ > 0) {
    return "output ends early, " + std::to_string(size_) + " bytes";
  }
  // Exactly one count from 4 to 7 brings the file to a multiple of 4: a post_post that ends at
  // byte 1001 needs 7, giving 1008.
  if (fill_ < 4 || fill_ > 7 || size_ % 4 != 0) {
    return "trailer has " + std::to_string(fill_) + " fill bytes in a file of " +
           std::to_string(size_);
  }
  // Catches page fonts that the postamble leaves out; the reverse, a postamble font no page
  // defined, is caught as its definition arrives.
  for (std::size_t f = 0; f < 256; ++f) {
    if (!pageDefs_[f].empty() && !inPostamble_[f]) {
      return "font " + std::to_string(f) + " is missing from the postamble";
    }
  }
  return "";
}

// Sets the state that tells handleField what the bytes are once all have come.
void OutputCheck::collect(std::size_t length, State next) {
  need_ = length;
  field_.clear();
  state_ = next;
}

// The opcode is already consumed, so it is stored first; length counts it, and offsets in field_
// are then offsets from the start of the command.
void OutputCheck::collectCommand(std::uint8_t opcode, std::size_t length, State next) {
  collect(length, next);
  field_.push_back(opcode);
}

void OutputCheck::fault(const std::string& what) {
  // Handlers carry on after a fault, so later ones must not replace the first.
  if (error_.empty()) {
    error_ = what + " (output byte " + std::to_string(opcodeAt_) + ")";
  }
}

void OutputCheck::handleOpcode(std::uint8_t op) {
  switch (state_) {
    case State::kPageOrPost:
      // Stricter than DVI itself, which also allows nop and font definitions between pages.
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
  // An output that says 3 in its trailer may hold dir.
  if (const int length = id_ == 3 ? kFixedLengthWithDir[op] : kFixedLength[op]; length > 0) {
    // The table's length includes the opcode: set_rule takes 9 bytes, so 8 are left to skip.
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
  // A stored definition holds at least its opcode, so empty means not yet defined. One definition
  // serves all later pages.
  if (pageDefs_[static_cast<std::size_t>(f)].empty()) {
    fault("font " + std::to_string(f) + " selected before its definition");
  }
}

void OutputCheck::handleField() {
  switch (state_) {
    case State::kPreamble: {
      const auto head = static_cast<std::size_t>(pre_field::commentLength);
      const auto comment = field_.begin() + pre_field::comment;
      // The size test must come first, since std::equal would read past a shorter input head.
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
      // Pages are numbered from 1 in output order, whatever counts the input gave them.
      if (c0 != pages_ + 1) {
        fault("page " + std::to_string(pages_ + 1) + " has c0 " + std::to_string(c0));
      }
      for (std::size_t k = 1; k < 10; ++k) {
        if (signedQuad(field_, bop_field::count0 + 4 * k) != 0) {
          fault("count " + std::to_string(k) + " is not 0");
        }
      }
      // Compared before lastBop_ moves on to this page, so each bop must point to the one before
      // it.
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
      // The special's text is passed over unread. An xxx1 with length byte 20 skips 20 bytes, and
      // feed uses them up before it reads another opcode in the body.
      skip_ = bigEndian(field_, 1, static_cast<int>(field_.size() - 1));
      state_ = State::kBody;
      return;
    case State::kFontDefHead: {
      // The name follows in the same command; a definition may have none.
      const std::size_t names = std::size_t{field_[kDefAreaAt]} + field_[kDefAreaAt + 1];
      if (names == 0) {
        fontDefinition();
      } else {
        // Extends the same field rather than starting a new one: a 16-byte head with a = 0 and l =
        // 5 makes 21 bytes in all.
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
      // t has only two bytes, so it can match at most 65535 pages.
      if (const std::uint32_t t = bigEndian(field_, post_field::pageCount, 2);
          t != static_cast<std::uint32_t>(pages_)) {
        fault("postamble t " + std::to_string(t) + " for " + std::to_string(pages_) + " pages");
      }
      // From here on, font definitions are compared with those of the pages instead of being
      // recorded.
      postamble_ = true;
      state_ = State::kPostFonts;
      return;
    case State::kPostPost:
      if (signedQuad(field_, post_post_field::postamble) != postAt_) {
        fault("post_post q " + std::to_string(signedQuad(field_, post_post_field::postamble)));
      }
      if (field_[post_post_field::id] != id_) {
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
    // The whole command is kept, so the postamble's copy must agree in every byte, checksum, sizes
    // and name included.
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

}  // namespace folvex::fuzz
