#include "cli/run_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/report.hpp"
#include "cli/usage.hpp"
#include "os/files.hpp"

namespace folvex {
namespace {

// Whether name could be opened for writing, found out without emptying or leaving a file.
bool canWrite(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) == 0) {
    return !S_ISDIR(st.st_mode) && access(name.c_str(), W_OK) == 0;
  }
  // A link to a file yet to be made: opening it would make the file, which a probe must not, so
  // only the real open of a final name can tell.
  if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return true;
  }
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) {
    return false;
  }
  close(fd);
  unlink(name.c_str());
  return true;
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

bool RunFiles::isInput(int fd) const {
  return inputId_ && os::fileIdOf(fd) == inputId_;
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
  // Only the final output name is opened for writing, so an earlier one is never emptied.
  settings.outputName = completeFileName(argument);
  if (!canWrite(*settings.outputName)) {
    fail("! can't open output file");
  }
}

void RunFiles::finishCommandLine(const RunSettings& settings) {
  if (settings.inputName.empty()) {
    std::fputs(kBanner.data(), err_);
    fail("! no input file specified");
  }
  struct stat st {};
  if (settings.outputName) {
    // Opened without emptying it and compared with the input: the name may be a link that is
    // retargeted between any check of the name and the open. An older file is emptied only when
    // the first output byte is written, so that a run that fails before that keeps it.
    const int fd = open(settings.outputName->c_str(), O_WRONLY | O_CREAT, 0666);
    if (fd < 0) {
      fail("! can't open output file");
    }
    if (fstat(fd, &st) != 0) {
      close(fd);
      fail("! can't open output file");
    }
    if (isInput(fd)) {
      close(fd);
      fail("! output file is the same as the input file");
    }
    std::FILE* file = fdopen(fd, "wb");  // "w" does not truncate what a descriptor opened
    if (file == nullptr) {
      close(fd);
      fail("! can't open output file");
    }
    output_.emplace(file, true);
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
      output_->emptyBeforeFirstWrite();
    }
    if (!settings.quiet) {
      std::fputs(kBanner.data(), err_);
      std::fprintf(err_, "%s -> %s\n", settings.inputName.c_str(), settings.outputName->c_str());
    }
  } else {
    const int fd = fileno(standardOutput_);
    if (fd >= 0 && isInput(fd)) {
      fail("! output file is the same as the input file");
    }
    output_.emplace(standardOutput_, false);
  }
}

}  // namespace folvex
