#include "cli/driver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <new>

#include "cli/options.hpp"
#include "cli/report.hpp"
#include "cli/usage.hpp"
#include "layout/layout_loop.hpp"

namespace folvex {
namespace {

// Whether name could be opened for writing, found out without emptying or leaving a file.
bool canWrite(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) == 0) {
    return !S_ISDIR(st.st_mode) && access(name.c_str(), W_OK) == 0;
  }
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) {
    return false;
  }
  close(fd);
  unlink(name.c_str());
  return true;
}

void refuseSameFile(const Run& run, const struct stat& st) {
  if (st.st_dev == run.inputDevice && st.st_ino == run.inputInode) {
    fail("! output file is the same as the input file");
  }
}

}  // namespace

std::string completeFileName(std::string_view argument) {
  std::size_t mark = 0;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    if (argument[i] == '.') {
      mark = i;
    } else if (argument[i] == '/' || argument[i] == ':') {
      mark = 0;
    }
  }
  std::string name(argument);
  if (mark == 0) {
    name += ".dvi";
  }
  return name;
}

void acceptFileName(Run& run, std::string_view argument) {
  RunSettings& settings = run.settings;
  if (settings.inputName.empty()) {
    settings.inputName = completeFileName(argument);
    std::FILE* file = std::fopen(settings.inputName.c_str(), "rb");
    struct stat st {};
    if (file == nullptr || fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
      if (file != nullptr) {
        std::fclose(file);
      }
      fail("! can't open input file");
    }
    run.inputDevice = st.st_dev;
    run.inputInode = st.st_ino;
    run.input = std::make_unique<DviReader>(file);
    return;
  }
  // Only the final output name is opened for writing, so an earlier one is never emptied.
  settings.outputName = completeFileName(argument);
  if (!canWrite(*settings.outputName)) {
    fail("! can't open output file");
  }
}

void finishCommandLine(Run& run) {
  const RunSettings& settings = run.settings;
  if (settings.inputName.empty()) {
    std::fputs(kBanner.data(), run.err);
    fail("! no input file specified");
  }
  struct stat st {};
  if (settings.outputName) {
    // Checked before the output is emptied: emptying it would destroy the input.
    if (stat(settings.outputName->c_str(), &st) == 0) {
      refuseSameFile(run, st);
    }
    std::FILE* file = std::fopen(settings.outputName->c_str(), "wb");
    if (file == nullptr) {
      fail("! can't open output file");
    }
    run.output = std::make_unique<DviWriter>(file, true);
    if (!settings.quiet) {
      std::fputs(kBanner.data(), run.err);
      std::fprintf(run.err, "%s -> %s\n", settings.inputName.c_str(), settings.outputName->c_str());
    }
  } else {
    const int fd = fileno(run.standardOutput);
    if (fd >= 0 && fstat(fd, &st) == 0) {
      refuseSameFile(run, st);
    }
    run.output = std::make_unique<DviWriter>(run.standardOutput, false);
  }
#ifdef _WIN32
  _setmode(_fileno(run.standardOutput), _O_BINARY);
#endif
}

int runMain(int argc, const char* const* argv, std::FILE* standardOutput, std::FILE* err) {
  try {
    Run run(standardOutput, err);
    parseCommandLine(run, argc, argv);
    InputStructure input = readInput(*run.input, run.settings);
    const int closed = layoutPages(run.settings, input, *run.input, *run.output, run.err);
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
