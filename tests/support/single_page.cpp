/*
 * Runs the page layout over one input twice, once for each way of reading a file, with sinks,
 * reader and writer made anew each time. The reader first yields the input's structure and then
 * serves the layout itself. The body is sought at a fixed offset, so the check rests on an output
 * preamble of constant length.
 */
#include "support/single_page.hpp"

#include <gtest/gtest.h>

#include "cli/driver.hpp"
#include "cli/settings.hpp"
#include "dvi_in/dvi_reader.hpp"
#include "dvi_out/dvi_writer.hpp"
#include "layout/layout_loop.hpp"
#include "support/test_files.hpp"

namespace folvex::test {
namespace {

// The preamble with our comment, the bop and the push.
constexpr std::size_t kBodyInOutput = pre_field::comment + 13 + kBopLength + 1;

}  // namespace

void expectSinglePageBody(const DviFixture& input, const Bytes& body, std::size_t readBlock,
                          std::size_t writeBuffer) {
  const TempFile in = input.tempFile();
  for (const FileReading how : kFileReadings) {
    SCOPED_TRACE(readingName(how));
    const Sink out;
    const Sink err;
    RunSettings settings = initSettings();
    settings.quiet = true;
    DviReader reader = openReader(in.path(), how, readBlock);
    const InputStructure structure = readInputStructure(reader, settings);
    DviWriter writer(out.file(), false, writeBuffer);
    ASSERT_EQ(layoutPages(settings, structure, reader, writer, err.file()), 0);

    const Bytes written = out.contents();
    // The 2 stands for the pop and the eop, so the slice and both indexes below stay inside
    // written; the strict comparison also demands at least one byte after the eop.
    ASSERT_GT(written.size(), kBodyInOutput + body.size() + 2);
    const Bytes copied(written.begin() + static_cast<std::ptrdiff_t>(kBodyInOutput),
                       written.begin() + static_cast<std::ptrdiff_t>(kBodyInOutput + body.size()));
    ASSERT_TRUE(copied == body);
    EXPECT_EQ(written[kBodyInOutput + body.size()], op::pop);
    EXPECT_EQ(written[kBodyInOutput + body.size() + 1], op::eop);
    EXPECT_EQ(err.text(), "");
  }
}

}  // namespace folvex::test
