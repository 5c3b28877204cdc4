#pragma once

// One fuzz input, one whole run of the program in-process, checked from every side the harness
// can see. The parts: case_format (what an input means), sandbox (where the run takes place),
// output_check (what the output must be) and outcome (what each way of ending must look like).

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "fuzz/case_format.hpp"

namespace folvex::fuzz {

// Runs with outputs that could grow past this are not run: a one-page file whose chain visits
// that page 65535 times under a 32-entry layout can write 2 GB, a minute's work under the
// sanitizers, and what such a run exercises is the same as in a smaller one.
inline constexpr std::uint64_t kOutputCap = std::uint64_t{256} << 20;

// A final output named as a file of the sandbox goes to the FIFO instead when it could grow past
// this, so that no run writes more than a few megabytes to disk.
inline constexpr std::uint64_t kFileCap = std::uint64_t{8} << 20;

// An upper bound on the bytes a run of c can write.
std::uint64_t outputBound(const FuzzCase& c);

// Runs the case through runMain, once as a user's run goes, once with every fast path taken
// (everyFastPath) and once with the input read in small blocks (readInSmallBlocks), and checks
// everything the harness can know about each result. Returns the
// exit status, or -1 for a case not run (see kOutputCap, and Prediction::declined); on any
// violation prints what it saw and aborts.
int runCase(std::span<const std::uint8_t> data);

// How many cases this process did not run for kOutputCap. The count is also reported on the
// error stream at exit, and added to the file FOLVEX_FUZZ_SKIPPED names, when that is set.
std::uint64_t casesNotRun();
// How many cases this process did not run because the model declines to tell their output, by
// the model's reason; reported alongside casesNotRun().
const std::map<std::string, std::uint64_t>& casesDeclined();

// The decoded command line, one argument per line, for looking at a corpus entry.
std::string describeCase(std::span<const std::uint8_t> data);

}  // namespace folvex::fuzz
