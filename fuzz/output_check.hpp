#pragma once

// What the harness knows about a run's output without the program's help: that it is one valid
// DVI file of the form the program writes, checked as it streams past, and that its pages hold
// the input pages the progress display names.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace folvex::fuzz {

// Follows the output as it arrives and checks that it is one valid DVI file: our preamble, a
// chain of pages numbered 1, 2, ... whose fonts are defined before their first selection, and a
// postamble that points back at them, defines exactly those fonts, and ends the file correctly.
class OutputCheck {
 public:
  // inputHead: the input's first bytes, whose preamble fields the output must repeat.
  explicit OutputCheck(std::span<const std::uint8_t> inputHead);

  void feed(std::span<const std::uint8_t> data);

  bool failed() const { return !error_.empty(); }
  std::int64_t size() const { return size_; }
  // The whole output, when it was small enough to keep.
  const std::vector<std::uint8_t>* bytes() const { return keptAll_ ? &kept_ : nullptr; }

  // Empty when the output seen is a complete, valid file.
  std::string finish() const;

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

  using Def = std::vector<std::uint8_t>;

  void collect(std::size_t length, State next);
  void collectCommand(std::uint8_t opcode, std::size_t length, State next);
  void fault(const std::string& what);
  void handleOpcode(std::uint8_t op);
  void bodyOpcode(std::uint8_t op);
  void selectFont(int f);
  void handleField();
  void fontDefinition();

  static constexpr std::size_t kKeep = std::size_t{16} << 20;

  std::vector<std::uint8_t> inputHead_;
  std::vector<std::uint8_t> kept_;
  bool keptAll_ = true;
  State state_ = State::kPreamble;
  // The command being read, opcode first, until it is need_ bytes long.
  std::vector<std::uint8_t> field_;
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
  std::array<Def, 256> pageDefs_{};
  std::array<bool, 256> inPostamble_{};
  std::string error_;
};

// For a finished run that showed its progress: the output pages, read without their font
// definitions, must be the input pages the progress display names, in its order, each inside
// push and pop after optional right4 and down4 offsets, with the landscape special (if any)
// once at the head of the first output page. out has already passed OutputCheck. Empty when
// it holds, else what differs.
std::string checkContent(std::span<const std::uint8_t> in,
                         const std::vector<std::int64_t>& progress,
                         const std::vector<std::uint8_t>& out);

}  // namespace folvex::fuzz
