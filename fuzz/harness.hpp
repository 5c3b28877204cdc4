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

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace folvex::fuzz {

enum ArgKind : std::uint8_t {
  kInputName = 0,   // variant % 4: in.dvi, "in" (completed to in.dvi), a missing file, "."
  kOutputName = 1,  // variant % 7: see OutputName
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
};

// The files a run may touch, all inside dir.
struct Paths {
  std::string dir;
  std::string input;   // dir/in.dvi
  std::string output;  // dir/out.dvi, a FIFO
  std::string fresh;   // dir/fresh.dvi
  std::string keep;    // dir/keep.dvi
};

Paths pathsIn(const std::string& dir);

// Moved, never copied: file may point into spread.
struct FuzzCase {
  std::vector<std::string> args;  // without the program name
  std::span<const std::uint8_t> file;
  std::vector<std::uint8_t> spread;  // the file with a gap before its postamble, when asked for
  bool stdoutIsInput = false;
};

// Where the trailer says the postamble is: the last 2, 223, 223 at 10 or beyond, and the pointer
// in the four bytes before it.
struct Trailer {
  std::size_t pointerAt = 0;
  std::size_t postAt = 0;
};
std::optional<Trailer> findTrailer(std::span<const std::uint8_t> file);

// Decodes data. Any argument that the program would take for a file name and that is not one of
// the names above is moved into dir, so no run ever writes outside it.
FuzzCase decodeCase(std::span<const std::uint8_t> data, const Paths& paths);

// Builds fuzz inputs argument by argument, in the format decodeCase reads; for the seed corpus.
class CaseEncoder {
 public:
  CaseEncoder& input(int variant = 0);
  CaseEncoder& output(OutputName name = kOutFifo);
  // -f/-l with an optional "@" or "(@k)" prefix and a signed value.
  CaseEncoder& page(char letter, const std::string& prefix, std::int64_t value,
                    bool separate = false);
  CaseEncoder& maxPages(std::int64_t value, bool separate = false);
  // -i/-x with a list of ranges such as "1..3,@5,(@2)7..9".
  CaseEncoder& ranges(char letter, const std::string& list, bool separate = false);
  // -m with a pattern such as "2:0,1(5.5in,0in)" or "4:-3,0(1cm,-2mm)".
  CaseEncoder& layout(const std::string& pattern, bool separate = false);
  CaseEncoder& flag(char letter);  // q, Q, r, R or ?
  CaseEncoder& literal(const std::string& text);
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

// Runs with outputs that could grow past this are not run: a one-page file whose chain visits
// that page 65535 times under a 32-entry layout can write 2 GB, a minute's work under the
// sanitizers, and what such a run exercises is the same as in a smaller one.
inline constexpr std::uint64_t kOutputCap = std::uint64_t{256} << 20;

// An upper bound on the bytes a run of c can write.
std::uint64_t outputBound(const FuzzCase& c);

// Runs the case through runMain and checks everything the harness can know about the result.
// Returns the exit status, or -1 for a case not run (see kOutputCap); on any violation prints
// what it saw and aborts.
int runCase(std::span<const std::uint8_t> data);

// The decoded command line, one argument per line, for looking at a corpus entry.
std::string describeCase(std::span<const std::uint8_t> data);

}  // namespace folvex::fuzz
