#include "cli/driver.hpp"

#include <new>
#include <optional>
#include <string>
#include <utility>

#include "cli/options.hpp"
#include "cli/report.hpp"
#include "cli/run_files.hpp"
#include "dvi_in/fonts.hpp"
#include "layout/layout_loop.hpp"
#include "layout/selection.hpp"
#include "os/files.hpp"

namespace folvex {

InputStructure readInputStructure(DviReader& in, RunSettings& settings) {
  // The order of these steps decides which message a file with two faults gets.
  InputStructure input;
  input.postamble = readPostamble(in);
  // Only now, with the file's end found sound, may the input take memory for the whole file.
  in.holdWhole();
  scaleOffsets(settings, input.postamble.magnification);
  input.pages = buildPageDirectory(in, input.postamble, asksForOccurrences(settings));
  resolveOccurrences(settings, input.pages);
  std::vector<std::int32_t>().swap(input.pages.count0Values);
  input.fonts = buildFontDirectory(in, input.postamble.postamblePos);
  input.landscapePos =
      detectLandscape(in, input.pages.bopPositions[0], commandLengthsFor(input.postamble.id));
  return input;
}

int runMain(int argc, const char* const* argv, std::FILE* standardOutput, std::FILE* err,
            Teardown teardown, const FastPaths& fast) {
  try {
    // Asked for, not a failure: before anything is opened, on standard output, with status 0
    // when it all got there and 255, as for an output, when it did not.
    if (const std::optional<std::string> text = informationAsked(argc, argv)) {
      // Binary as the DVI output is, so that the text ends its lines as it does everywhere.
      os::binaryDescriptorOf(standardOutput);
      const bool written =
          std::fputs(text->c_str(), standardOutput) >= 0 && std::fflush(standardOutput) == 0;
      return written ? 0 : 255;
    }
    RunFiles files(standardOutput, err, teardown, fast.input);
    RunSettings settings = parseCommandLine(argc, argv, files);
    const InputStructure input = readInputStructure(files.input(), settings);
    const int closed = layoutPages(settings, input, files.input(), files.output(), err, fast.walks);
    // A failed close reads -1, which an 8-bit exit status shows as 255.
    return closed == 0 ? 0 : 255;
  } catch (const FatalError& e) {
    // The run is gone already: unwinding flushed the output written so far.
    std::fprintf(err, "%s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(err, "%s\n", "! out of memory");
  } catch (const std::exception& e) {
    std::fprintf(err, "! %s\n", e.what());
  }
  return 1;
}

}  // namespace folvex
