#pragma once

// One fuzz input is a whole run of the program: a command line and the bytes of its input file.
//
//   data = [H] [H header bytes] [input file bytes...]
//
// The header is read as a sequence of arguments, each introduced by one byte whose low four bits
// choose its kind and whose high four bits a variant; a header read past its end yields zeros.
// Values are built from the option grammar, valid and broken, so that the fuzzer spends its time
// behind the option parser instead of rediscovering it. File names always point into the
// harness's own temporary directory.
//
// The decoder and its mirror, CaseEncoder, live side by side in case_format.cpp: a new argument
// kind is an enumerator here, a case in decodeCommandLine and a method of CaseEncoder, and
// case_format_test.cpp holds the two to each other.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/sandbox.hpp"

namespace folvex::fuzz {

enum ArgKind : std::uint8_t {
  kInputName = 0,   // variant % 4: in.dvi, "in" (completed to in.dvi), a missing file, "."
  kOutputName = 1,  // variant % 12: see OutputName
  kFirstPage = 2,   // -f; for -f to -m, variant bit 0 puts the value in the next argument
  kLastPage = 3,    // -l
  kMaxPages = 4,    // -n
  kInclude = 5,     // -i
  kExclude = 6,     // -x
  kLayout = 7,      // -m
  kQuiet = 8,       // -q, or -Q with variant bit 0
  kReverse = 9,     // -r, or -R with variant bit 0
  kHelp = 10,       // -?
  kLetter = 11,     // '-' and the next header byte as the option letter
  kLiteral = 12,    // the next (byte % 24) header bytes as an argument, forced to begin with '-'
  kDash = 13,       // "-" alone
  kEmpty = 14,      // an empty argument, which names the file ".dvi"
  // No argument. Variant 0: standard output is the input file itself. Otherwise the input gets
  // variant x 40960 + (next byte) x 61 zero bytes before its postamble, so that reading it takes
  // more than one buffer of the program's reader.
  kStdoutIsInput = 15,
};

enum OutputName : std::uint8_t {
  kOutFifo = 0,         // out.dvi: a FIFO the harness reads and checks as it is written
  kOutFifoBare = 1,     // "out", completed to out.dvi
  kOutNoDirectory = 2,  // none/out.dvi: its directory does not exist
  kOutIsInput = 3,      // in.dvi
  kOutDirectory = 4,    // "."
  kOutFresh = 5,        // fresh.dvi: absent; must still be absent after the run
  kOutKeep = 6,         // keep.dvi: an existing file that must keep its contents
  kOutNamed = 7,        // named.dvi: a regular file, absent before the run
  kOutLink = 8,         // link.dvi: a symbolic link to target.dvi, an existing file
  kOutDangling = 9,     // dangling.dvi: a symbolic link to made.dvi, absent before the run
  kOutFull = 10,        // full.dvi, a link to /dev/full: the run must end with status 255
  // No argument: the harness's standard output refuses every write once (next header byte) x 64
  // bytes have gone through, so that a run that writes there must end with status 255.
  kStdoutFails = 11,
};

// Moved, never copied: file may point into spread.
struct FuzzCase {
  std::vector<std::string> args;  // without the program name
  std::span<const std::uint8_t> file;
  std::vector<std::uint8_t> spread;  // the file with a gap before its postamble, when asked for
  std::size_t gap = 0;               // zero bytes asked for before the postamble
  bool stdoutIsInput = false;
  std::optional<std::size_t> stdoutFailsAfter;  // see kStdoutFails
};

// The command line and the input file as data spells them, file names in paths.dir as the
// header chose them, the gap not yet made.
FuzzCase decodeCommandLine(std::span<const std::uint8_t> data, const Paths& paths);

// The case to run: decodeCommandLine, then every argument that the program would take for a file
// name moved into dir (see confine), so no run ever writes outside it, and the gap made.
FuzzCase decodeCase(std::span<const std::uint8_t> data, const Paths& paths);

// Builds fuzz inputs argument by argument, in the format decodeCommandLine reads; for the seed
// corpus.
class CaseEncoder {
 public:
  CaseEncoder& input(int variant = 0);
  CaseEncoder& output(OutputName name = kOutFifo);
  CaseEncoder& failingStdout(std::uint8_t after64);
  // -f/-l with an optional "@" or "(@k)" prefix and a signed value.
  CaseEncoder& page(char letter, const std::string& prefix, std::int64_t value,
                    bool separate = false);
  CaseEncoder& maxPages(std::int64_t value, bool separate = false);
  // -i/-x with a list of ranges such as "1..3,@5,(@2)7..9".
  CaseEncoder& ranges(char letter, const std::string& list, bool separate = false);
  // -m with a pattern such as "2:0,1(5.5in,0in)" or "4:-3,0(1cm,-2mm)".
  CaseEncoder& layout(const std::string& pattern, bool separate = false);
  CaseEncoder& flag(char letter);  // q, Q, r, R or ?; another letter as "-" and itself
  CaseEncoder& literal(const std::string& text);
  CaseEncoder& dash();
  CaseEncoder& empty();
  CaseEncoder& stdoutIsInput();
  CaseEncoder& gapBeforePostamble(int variant, std::uint8_t fine);

  // The fuzz input: header and file. Throws std::length_error when the header outgrows a byte.
  std::vector<std::uint8_t> finish(std::span<const std::uint8_t> file) const;

 private:
  void number(std::uint64_t value);
  void digits(const std::string& text);
  void kind(ArgKind k, int variant);
  void noTail() { header_.push_back(0); }

  std::vector<std::uint8_t> header_;
};

}  // namespace folvex::fuzz
