#pragma once

// What one page defines that others use, as the DVI drivers keep it from page to page:
//
//   pdf:bxobj @N ... pdf:exobj   dvipdfmx: a form, the commands between the two specials
//                  (beginxobj, endxobj too), which any page may show with pdf:uxobj @N
//   pdf:obj, pdf:object, pdf:stream, pdf:fstream   dvipdfmx: a named object made once
//   pdf:put        dvipdfmx: more entries for a named object made before
//   ps: save true setglobal globaldict begin /N {...} bind def ... end restore
//                  dvips: procedures stored in global VM, which outlive the page's own save and
//                  restore; nothing else runs (PGF's patterns)
//
// dvipdfmx resolves a name used before its object is made at the end of the file, but a put
// must follow the object it fills, and a name made twice keeps the first object, with "Object
// @N already defined". dvips runs its PostScript in page order. So a page placed without the
// pages before it gets their definitions written before it, once, and the copy of a page whose
// definitions the output holds already leaves them out.
//
// Objects and puts that name their own page or a place on it (@thispage, @resources, ...) stay
// with their page, as do named annotations (pdf:ann @N), which are drawn where they stand. A form
// travels whole only where it draws nothing on its page and leaves the page's position as it
// found it: between its two specials only specials, push and pop outside any push, inside them
// moves and rules too, colour pushes as many as pops, no character and no font; and only where
// its position can be worked out without the fonts' metrics: no character set before it but
// inside a push that was popped.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "dvi_in/dvi_format.hpp"
#include "dvi_out/setup_specials.hpp"
#include "dvi_out/special_text.hpp"

namespace folvex {

enum class DefinitionSpecial : std::uint8_t {
  kNone,
  kObject,      // a named object made or filled
  kPostScript,  // procedures stored in dvips's global VM
  kFormStart,
  kFormEnd,
};

namespace definition_words {
inline constexpr std::string_view kObject[] = {"obj", "object", "stream", "fstream", "put"};
inline constexpr std::string_view kFormStart[] = {"bxobj", "beginxobj"};
inline constexpr std::string_view kFormEnd[] = {"exobj", "endxobj"};
}  // namespace definition_words

// PostScript's white space.
constexpr bool isPostScriptSpace(std::uint8_t b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\f' || b == 0;
}

// Whether the PostScript from offset at of text on only stores procedures in globaldict: the
// tokens "save true setglobal globaldict begin", then "/NAME {...} def" or "/NAME {...} bind
// def" once or more, then "end restore", and nothing but white space. A procedure is one token,
// to the brace that closes it; braces in strings and comments do not count.
template <SpecialText Text>
bool isGlobalDefinition(Text& text, std::uint64_t at);

// What a special with this text defines, as the drivers read it; the second reads a text held
// whole, as the walks meet one in nearly every special: most are told apart at their first byte,
// or their first word.
template <SpecialText Text>
DefinitionSpecial readDefinitionSpecial(Text& text);
DefinitionSpecial readDefinitionSpecialBytes(std::span<const std::uint8_t> text);

// Whether a text held whole may be a definition's: most are told from one by their first bytes,
// which this looks at where it is inlined, in the walk of nearly every special.
inline bool mayDefine(std::span<const std::uint8_t> t) {
  if (t.size() < 4) {
    return false;  // shorter than "pdf:"
  }
  if (t[0] != 'p') {
    return isBlank(t[0]);
  }
  // "ps:" and "save" or white space: the reader tells the rest.
  return t[1] == 'd' || (t[1] == 's' && t[2] == ':' && (t[3] == 's' || t[3] <= ' '));
}

// What the "pdf:" special whose word starts at offset start of text defines.
template <SpecialText Text>
DefinitionSpecial pdfDefinition(Text& text, std::uint64_t start) {
  const Letters keyword = lettersAt(text, skipBlanks(text, start + 4));
  if (setup_words::isOneOf(keyword.word(), definition_words::kFormStart)) {
    return DefinitionSpecial::kFormStart;
  }
  if (setup_words::isOneOf(keyword.word(), definition_words::kFormEnd)) {
    return DefinitionSpecial::kFormEnd;
  }
  if (setup_words::isOneOf(keyword.word(), definition_words::kObject) &&
      !containsAny(text, start, setup_words::kPageNames, '@')) {
    return DefinitionSpecial::kObject;
  }
  return DefinitionSpecial::kNone;
}

template <SpecialText Text>
DefinitionSpecial readDefinitionSpecial(Text& text) {
  if constexpr (requires { text.bytes(); }) {
    return mayDefine(text.bytes()) ? readDefinitionSpecialBytes(text.bytes())
                                   : DefinitionSpecial::kNone;
  }
  const std::uint64_t start = skipBlanks(text, 0);
  if (start >= text.size() || text.from(start)[0] != 'p') {
    return DefinitionSpecial::kNone;  // most specials, found at the first byte
  }
  if (hasWordAt(text, start, "pdf:")) {
    return pdfDefinition(text, start);
  }
  if (hasWordAt(text, start, "ps:") && !hasWordAt(text, start + 3, ":") &&
      isGlobalDefinition(text, start + 3)) {
    return DefinitionSpecial::kPostScript;
  }
  return DefinitionSpecial::kNone;
}

inline DefinitionSpecial readDefinitionSpecial(std::span<const std::uint8_t> text) {
  return readDefinitionSpecialBytes(text);
}

// A run of the input's commands: the position of the first one's opcode, and their length.
struct InputRange {
  std::int64_t at = 0;
  std::int64_t length = 0;
  std::int64_t end() const { return at + length; }
  bool operator==(const InputRange&) const = default;
};

// The DVI registers at a place of a page: h, v, w, x, y, z.
using DviPosition = std::array<std::int32_t, 6>;

// A definition of a page, which the output may carry to another place: a special, or a form
// whole, with the position at which its page defines it.
struct Definition {
  InputRange range;
  bool form = false;
  DviPosition position{};
  bool operator==(const Definition&) const = default;
};

// What a walk of one page meets of its definitions, special by special, in input order.
class DefinitionNotes {
 public:
  void clear() {
    found_.clear();
    formAt_.clear();
    depth_ = 0;
  }
  // For a walk of the next page, where clear() followed the last one's definitions.
  void restart() { depth_ = 0; }
  // The walk is between a form's specials: what it meets there is the form's.
  bool inForm() const { return depth_ > 0; }
  // The special at at, length bytes long, of this kind.
  void take(DefinitionSpecial kind, std::int64_t at, std::uint64_t length);
  // The page's definitions in input order; the forms among them are those closed on the page,
  // each from its first special to the end of its last, nested ones within it.
  std::vector<Definition>& found() { return found_; }
  // Which of them are forms, by index into found().
  std::span<const std::size_t> forms() const { return formAt_; }

 private:
  std::vector<Definition> found_;
  std::vector<std::size_t> formAt_;
  int depth_ = 0;
  std::int64_t formStart_ = 0;
};

// Where a look at a page's bytes reads them: the n bytes from pos on, or an empty span where the
// input does not give them.
class PageBytes {
 public:
  virtual std::span<const std::uint8_t> at(std::int64_t pos, std::size_t n) = 0;

 protected:
  ~PageBytes() = default;
};

// What a look at the commands of the page whose body starts at body finds of each of forms (in
// input order): whether it can travel, and at which position its page has it. Reads the page up
// to the end of the last form, command by command, with the file's command lengths.
struct FormPlace {
  bool travels = false;
  DviPosition position{};
};
std::vector<FormPlace> placeForms(PageBytes& bytes, std::int64_t body,
                                  std::span<const InputRange> forms, const CommandLengths& lengths);

// The commands that take the DVI registers from `from` to `to`, which w4, x4, y4 and z4 set (and
// move by), right4 and down4 then make up: only those that change something.
std::vector<std::uint8_t> movesBetween(const DviPosition& from, const DviPosition& to);

// ---------------------------------------------------------------------------------------------

namespace definition_detail {

// The byte at offset k of text, which lies below its size.
template <SpecialText Text>
std::uint8_t byteAt(Text& text, std::uint64_t k) {
  return text.from(k)[0];
}

constexpr bool isDelimiter(std::uint8_t b) {
  return b == '(' || b == ')' || b == '<' || b == '>' || b == '[' || b == ']' || b == '{' ||
         b == '}' || b == '/' || b == '%';
}

// The end of the string whose "(" is at at; the size where it does not close.
template <SpecialText Text>
std::uint64_t stringEnd(Text& text, std::uint64_t at) {
  int depth = 0;
  for (std::uint64_t k = at; k < text.size(); ++k) {
    const std::uint8_t b = byteAt(text, k);
    if (b == '\\') {
      ++k;
    } else if (b == '(') {
      ++depth;
    } else if (b == ')' && --depth == 0) {
      return k + 1;
    }
  }
  return text.size();
}

// The end of the procedure whose "{" is at at; 0 where it does not close.
template <SpecialText Text>
std::uint64_t procedureEnd(Text& text, std::uint64_t at) {
  int depth = 0;
  for (std::uint64_t k = at; k < text.size();) {
    const std::uint8_t b = byteAt(text, k);
    if (b == '(') {
      k = stringEnd(text, k);
      continue;
    }
    if (b == '%') {
      while (k < text.size() && byteAt(text, k) != '\n' && byteAt(text, k) != '\r' &&
             byteAt(text, k) != '\f') {
        ++k;
      }
      continue;
    }
    if (b == '{') {
      ++depth;
    } else if (b == '}' && --depth == 0) {
      return k + 1;
    }
    ++k;
  }
  return 0;
}

// The PostScript tokens of a text, as far as the rule needs them.
template <SpecialText Text>
class Tokens {
 public:
  Tokens(Text& text, std::uint64_t at) : text_(text), at_(at) {}
  // Past white space; whether the text ends there.
  bool atEnd() {
    while (at_ < text_.size() && isPostScriptSpace(byteAt(text_, at_))) {
      ++at_;
    }
    return at_ >= text_.size();
  }
  // The word token next, when it is word.
  bool take(std::string_view word) {
    if (atEnd() || !hasWordAt(text_, at_, word)) {
      return false;
    }
    const std::uint64_t after = at_ + word.size();
    if (after < text_.size() && !isPostScriptSpace(byteAt(text_, after)) &&
        !isDelimiter(byteAt(text_, after))) {
      return false;
    }
    at_ = after;
    return true;
  }
  // A literal name next: "/" and one regular character at least.
  bool takeName() {
    if (atEnd() || byteAt(text_, at_) != '/') {
      return false;
    }
    std::uint64_t k = at_ + 1;
    while (k < text_.size() && !isPostScriptSpace(byteAt(text_, k)) &&
           !isDelimiter(byteAt(text_, k))) {
      ++k;
    }
    if (k == at_ + 1) {
      return false;
    }
    at_ = k;
    return true;
  }
  // A procedure next.
  bool takeProcedure() {
    if (atEnd() || byteAt(text_, at_) != '{') {
      return false;
    }
    const std::uint64_t end = procedureEnd(text_, at_);
    if (end == 0) {
      return false;
    }
    at_ = end;
    return true;
  }

 private:
  Text& text_;
  std::uint64_t at_;
};

}  // namespace definition_detail

namespace definition_detail {
inline constexpr std::string_view kOpening[] = {"save", "true", "setglobal", "globaldict", "begin"};
}  // namespace definition_detail

template <SpecialText Text>
bool isGlobalDefinition(Text& text, std::uint64_t at) {
  definition_detail::Tokens<Text> t(text, at);
  for (const std::string_view word : definition_detail::kOpening) {
    if (!t.take(word)) {
      return false;
    }
  }
  int stored = 0;
  while (t.takeName()) {
    if (!t.takeProcedure()) {
      return false;
    }
    t.take("bind");
    if (!t.take("def")) {
      return false;
    }
    ++stored;
  }
  return stored > 0 && t.take("end") && t.take("restore") && t.atEnd();
}

}  // namespace folvex
