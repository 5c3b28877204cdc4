#ifndef FOLVEX_TESTS_SUPPORT_LAYOUT_RUN_HPP_
#define FOLVEX_TESTS_SUPPORT_LAYOUT_RUN_HPP_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>

#include "cli/fast_paths.hpp"
#include "cli/settings.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_out/page_records.hpp"
#include "support/dvi_builder.hpp"
#include "support/fast_paths.hpp"

namespace folvex::test {

// What a run of the layout loop leaves: the output, the error stream, and the message of the
// fatal error that ended it, empty when it succeeded.
struct LayoutOutcome {
  Bytes output;
  std::string err;
  std::string message;
  bool operator==(const LayoutOutcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const LayoutOutcome& o);

// How the run holds its input: in memory, read from a file 256 bytes at a time (so the copier
// walks every page itself), mapped and looked at through 256-byte windows, or mapped and seen
// whole.
enum class InputHeld { kMemory, kBlocks, kMappedWindows, kMappedWhole };

// A reader of f held as how says: its bytes in memory, or file, which holds them, read or mapped
// and looked at through views of window bytes, or mapped and seen whole.
DviReader heldReader(const DviFixture& f, const std::filesystem::path& file, InputHeld how,
                     std::size_t window);

struct LayoutRun {
  InputHeld input = InputHeld::kMemory;
  bool quiet = true;
  WalkLimits walks = testFastPaths().walks;
};

// The ways a run's pages can be walked: by the copier alone, and by helpers taking chunks of one
// page that never run far ahead (everyFastPath's).
inline const WalkLimits kWalkedByTheCopier{.use = WalkHelpers::kNever};
inline const WalkLimits kWalkedByHelpers = everyFastPath().walks;

// A walk plan that places every page of an input of total pages, in any order, with no colours.
WalkPlan everyPagePlaced(std::int32_t total);

// Sets the layout to these entries, each spec of the pattern in turn, modulo pages a group.
inline void setLayout(RunSettings& s, std::int16_t modulo, std::initializer_list<PageSpec> specs) {
  s.modulo = modulo;
  s.pageSpecCount = 0;
  for (const PageSpec& spec : specs) {
    s.pageSpecs[static_cast<std::size_t>(s.pageSpecCount++)] = spec;
  }
}

// The input phase and the layout loop over f, with the settings choose makes from the defaults,
// writing through a buffer of 1000 bytes.
LayoutOutcome runLayout(const DviFixture& f, const std::function<void(RunSettings&)>& choose,
                        const LayoutRun& how);

}  // namespace folvex::test

#endif  // FOLVEX_TESTS_SUPPORT_LAYOUT_RUN_HPP_
