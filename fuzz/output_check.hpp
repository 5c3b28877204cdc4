#pragma once

// The form of a run's output, checked as it streams past: one valid DVI file as the program
// writes it. What the pages must hold is the model's part (model.hpp).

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
  // inputHead: the input's first bytes, whose preamble fields the output must repeat; id: the
  // identifier of the input's trailer, which the output's must repeat.
  OutputCheck(std::span<const std::uint8_t> inputHead, std::uint8_t id);

  void feed(std::span<const std::uint8_t> data);

  bool failed() const { return !error_.empty(); }
  std::int64_t size() const { return size_; }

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

  std::vector<std::uint8_t> inputHead_;
  std::uint8_t id_;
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

}  // namespace folvex::fuzz
