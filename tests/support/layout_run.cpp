/*
 * Runs the input phase and the layout loop in-process on a fixture and gathers what they leave.
 * runLayout puts the fixture in a temporary file, has heldReader hold it in the chosen way and
 * hands reader and settings to layoutPages. Output and errors go to two sinks, which are read back
 * whether or not a FatalError ended the run.
 */
#include "support/layout_run.hpp"

#include <gtest/gtest.h>

#include "cli/driver.hpp"
#include "cli/report.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "layout/layout_loop.hpp"
#include "support/test_files.hpp"

namespace folvex::test {

std::ostream& operator<<(std::ostream& os, const LayoutOutcome& o) {
  return os << o.output.size() << " bytes out, err \"" << o.err << "\", message \"" << o.message
            << "\"";
}

WalkPlan everyPagePlaced(std::int32_t total) {
  WalkPlan plan;
  plan.firstSlot = total > 0 ? 0 : -1;
  plan.lastSlot = total - 1;
  plan.forward = false;
  plan.uses.assign(static_cast<std::size_t>(total), WalkPlan::kManyUses);
  return plan;
}

DviReader heldReader(const DviFixture& f, const std::filesystem::path& file, InputHeld how,
                     std::size_t window) {
  switch (how) {
    case InputHeld::kMemory:
      break;
    case InputHeld::kBlocks:
      return openReader(file, FileReading::kRead, window);
    case InputHeld::kMappedWindows:
      return openReader(file, FileReading::kMapped, window);
    case InputHeld::kMappedWhole:
      // A window 64 bytes longer than the file takes it in at one look.
      return openReader(file, FileReading::kMapped, f.size() + 64);
  }
  return DviReader(f.bytes());
}

LayoutOutcome runLayout(const DviFixture& f, const std::function<void(RunSettings&)>& choose,
                        const LayoutRun& how) {
  const TempFile file = f.tempFile();
  LayoutOutcome o;
  const Sink out;
  const Sink err;
  try {
    // Reader and writer are local to the try block, so both are gone before the sinks are read.
    DviReader in = heldReader(f, file.path(), how.input, 256);
    RunSettings settings = initSettings();
    settings.quiet = how.quiet;
    // choose comes after quiet is set and so can override it.
    choose(settings);
    const InputStructure input = readInputStructure(in, settings);
    DviWriter writer(out.file(), false, 1000);
    EXPECT_EQ(layoutPages(settings, input, in, writer, err.file(), how.walks), 0);
  } catch (const FatalError& e) {
    o.message = e.what();
  }
  o.output = out.contents();
  o.err = err.text();
  return o;
}

}  // namespace folvex::test
