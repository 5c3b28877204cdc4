#pragma once

// What a run must do, worked out from its command line and its input file alone: which message
// ends it, which input pages the progress display names, and every byte of the output. It is a
// second reading of the rules for options, page selection, layout and output, and shares no code
// with the program: where the two disagree, one of them is wrong.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/case_format.hpp"
#include "support/colour_model.hpp"

namespace folvex::fuzz {

// One input page in the output: its 0-based index and the offsets it is moved by, in DVI units.
struct Placement {
  std::int64_t slot = 0;
  std::int64_t h = 0;
  std::int64_t v = 0;
  bool startsPage = false;  // the first placement on its output page
  // The definitions of earlier pages written right before it, as (position, length) of each
  // special, and whether the output holds its page's own already, which its copy leaves out.
  std::vector<std::pair<std::int64_t, std::int64_t>> given;
  bool holdsDefinitions = false;
};

// What the model read from the input: enough to write the output.
struct InputFacts {
  std::vector<std::uint8_t> bytes;
  std::int64_t postamble = 0;
  std::uint8_t id = 2;                    // the trailer's, which the output's repeats
  std::vector<std::int64_t> bops;         // by sequence number - 1
  std::array<std::int64_t, 256> fonts{};  // position of each font's definition, -1 for none
  std::optional<std::int64_t> landscape;  // the xxx1 that moves to the first output page
  // The setup specials of the first page that follow it there, as (position, length) of each
  // whole command, when the first page is not the first placement.
  std::vector<std::pair<std::int64_t, std::int64_t>> setup;
};

// One input page as the output must carry it: copies of input bytes and font selections, up to
// its eop or to the point where the run must stop.
struct PageCopy {
  struct Piece {
    std::int64_t pos = 0;  // a copy of input bytes [pos, pos + length)
    std::int64_t length = 0;
    int font = -1;  // or, when 0 or more, a selection of this font
    // Or a special that defines something for later pages, left out where the output holds the
    // page's definitions; or where an outermost form starts or ends (no bytes), where a
    // placement at an offset undoes it or makes it again.
    enum Kind { kBytes, kDefinition, kFormStart, kFormEnd };
    Kind kind = kBytes;
  };
  std::vector<Piece> pieces;
  std::string failure;     // the message that stops the run here; empty for a whole page
  std::string badCommand;  // the line before "! lost sync ...", when that is the failure
};

// The output bytes, made piece by piece as a comparison asks for them, so that an output of any
// size is checked without holding it.
class ExpectedOutput {
 public:
  // The output for these placements; it ends early where a page, or the landscape special
  // that heads the first output page, stops the run.
  ExpectedOutput(std::shared_ptr<const InputFacts> input, std::vector<Placement> placements,
                 std::map<std::pair<std::int64_t, bool>, PageCopy> pages, bool stopsInLandscape);

  // The next bytes of the output; empty at its end. Valid until the next call.
  std::span<const std::uint8_t> next();
  // Which part of the output the bytes last returned belong to.
  std::string where() const;

 private:
  void refill();
  std::vector<std::uint8_t>& own();
  void take(std::span<const std::uint8_t> bytes, int kind);
  void frame(std::vector<std::uint8_t>& b, std::int64_t value, int width);
  void postamble();

  std::shared_ptr<const InputFacts> in_;
  std::vector<Placement> placements_;
  std::map<std::pair<std::int64_t, bool>, PageCopy> pages_;
  bool stopsInLandscape_;

  enum Stage { kPreamble, kPages, kPostamble, kDone };
  Stage stage_ = kPreamble;
  std::size_t next_ = 0;
  std::int64_t written_ = 0;
  std::int64_t lastBop_ = -1;
  std::int64_t pagesWritten_ = 0;
  std::array<bool, 256> fontWritten_{};
  // The colours each input page starts in, and the page placed last (-1 before the first).
  std::unique_ptr<test::ColourModel> colours_;
  std::int64_t lastSlot_ = -1;

  struct Chunk {
    std::span<const std::uint8_t> bytes;
    int kind = 0;
    std::int64_t placement = 0;
  };
  std::deque<Chunk> queue_;
  std::deque<std::vector<std::uint8_t>> owned_;
  Chunk current_;
};

// How the run must end, and what it must have shown and written by then.
struct Prediction {
  // kInformation: --help or --version, answered on standard output before anything else.
  enum class End { kUsage, kMessage, kComplete, kInformation };
  End end = End::kComplete;
  std::string information;       // kInformation: the text standard output must receive
  std::string message;           // kMessage: the last line on the error stream
  std::string badCommand;        // the line before "! lost sync ...", when that ends the run
  bool pastCommandLine = false;  // the output is open: the message comes after the names
  bool quiet = false;
  std::optional<std::string> output;      // the output name, as opened; none for standard output
  std::vector<std::int64_t> progress;     // sequence numbers the progress display names
  std::shared_ptr<ExpectedOutput> bytes;  // the output; null when nothing may be written
  // Why the model cannot tell this run's output, which is then not run; empty where it can.
  std::string declined;
};

// The run of c, in a sandbox whose files are laid out as the run will find them. standardOutput:
// the file that standard output is, or empty for one of the harness's own streams.
Prediction predictRun(const FuzzCase& c, const std::string& standardOutput);

// Compares an output with what the model expects as it streams past.
class OutputMatch {
 public:
  explicit OutputMatch(std::shared_ptr<ExpectedOutput> expected);
  void feed(std::span<const std::uint8_t> data);
  std::int64_t size() const { return seen_; }
  // Empty when the output so far agrees; with whole, also when nothing more was expected.
  std::string finish(bool whole);

 private:
  std::shared_ptr<ExpectedOutput> expected_;
  std::span<const std::uint8_t> pending_;
  std::int64_t seen_ = 0;
  std::string error_;
};

}  // namespace folvex::fuzz
