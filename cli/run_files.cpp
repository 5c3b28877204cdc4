#include "cli/run_files.hpp"

#include "cli/report.hpp"
#include "cli/usage.hpp"
#include "os/files.hpp"

namespace folvex {

namespace {

bool isSeparator(char c) {
  return c == '/' || (os::kBackslashSeparates && c == '\\');
}

}  // namespace

std::string completeFileName(std::string_view argument) {
  std::size_t mark = 0;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    if (argument[i] == '.') {
      mark = i;
    } else if (argument[i] == ':' || isSeparator(argument[i])) {
      mark = 0;
    }
  }
  std::string name(argument);
  if (mark == 0) {
    name += ".dvi";
  }
  return name;
}

bool RunFiles::mayBeInput(int fd) const {
  switch (os::sameFile(os::fileIdOf(fd), inputId_)) {
    case os::Sameness::kSame:
      return true;
    case os::Sameness::kDifferent:
      return false;
    case os::Sameness::kUnknown:
      break;
  }
  // Never written without a comparison where a write could destroy the input.
  return os::mayBeDiskFile(fd);
}

void RunFiles::acceptFileName(RunSettings& settings, std::string_view argument) {
  if (settings.inputName.empty()) {
    settings.inputName = completeFileName(argument);
    const std::optional<int> fd = os::openInput(settings.inputName);
    if (!fd) {
      fail("! can't open input file");
    }
    inputId_ = os::fileIdOf(*fd);
    input_.emplace(fileInput(*fd, inputOptions_));
    if (teardown_ == Teardown::kLeaveToExit) {
      input_->leaveToExit();
    }
    return;
  }
  // A name that ends in a separator names a directory: completed, it would be a hidden ".dvi"
  // inside it.
  if (!argument.empty() && isSeparator(argument.back())) {
    fail("! can't open output file");
  }
  // Only the final output name is opened for writing, so an earlier one is never emptied.
  settings.outputName = completeFileName(argument);
  if (!os::canWrite(*settings.outputName)) {
    fail("! can't open output file");
  }
}

void RunFiles::finishCommandLine(const RunSettings& settings) {
  if (settings.inputName.empty()) {
    std::fputs(kBanner.data(), err_);
    fail("! no input file specified");
  }
  if (settings.outputName) {
    // Opened without emptying it and compared with the input: the name may be a link that is
    // retargeted between any check of the name and the open. An older file is overwritten from
    // the first output byte on, so that a run that fails before that keeps it.
    const std::optional<os::OpenedOutput> opened = os::openOutput(*settings.outputName);
    if (!opened) {
      fail("! can't open output file");
    }
    if (mayBeInput(opened->fd)) {
      os::closeFile(opened->fd);
      fail("! output file is the same as the input file");
    }
    std::FILE* file = os::streamOver(opened->fd);
    if (file == nullptr) {
      os::closeFile(opened->fd);
      fail("! can't open output file");
    }
    output_.emplace(file, true);
    if (opened->length > 0) {
      output_->overwriteInPlace(opened->length);
    }
    if (!settings.quiet) {
      std::fputs(kBanner.data(), err_);
      std::fprintf(err_, "%s -> %s\n", settings.inputName.c_str(), settings.outputName->c_str());
    }
  } else {
    const int fd = os::binaryDescriptorOf(standardOutput_);
    if (fd >= 0 && mayBeInput(fd)) {
      fail("! output file is the same as the input file");
    }
    output_.emplace(standardOutput_, false);
  }
}

}  // namespace folvex
