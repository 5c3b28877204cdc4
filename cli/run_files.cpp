#include "cli/run_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/report.hpp"
#include "cli/usage.hpp"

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

bool RunFiles::isInput(const struct stat& st) const {
  return st.st_dev == inputDevice_ && st.st_ino == inputInode_;
}

void RunFiles::acceptFileName(RunSettings& settings, std::string_view argument) {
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
    inputDevice_ = st.st_dev;
    inputInode_ = st.st_ino;
    input_.emplace(file);
    if (teardown_ == Teardown::kLeaveToExit) {
      input_->leaveMappingToExit();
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
    if (isInput(st)) {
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
    if (fd >= 0 && fstat(fd, &st) == 0 && isInput(st)) {
      fail("! output file is the same as the input file");
    }
    output_.emplace(standardOutput_, false);
  }
}

}  // namespace folvex
