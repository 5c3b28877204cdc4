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

void RunFiles::refuseSameFile(dev_t device, ino_t inode) const {
  if (device == inputDevice_ && inode == inputInode_) {
    fail("! output file is the same as the input file");
  }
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
    // Checked before the output is emptied: emptying it would destroy the input.
    if (stat(settings.outputName->c_str(), &st) == 0) {
      refuseSameFile(st.st_dev, st.st_ino);
    }
    std::FILE* file = std::fopen(settings.outputName->c_str(), "wb");
    if (file == nullptr) {
      fail("! can't open output file");
    }
    output_.emplace(file, true);
    if (!settings.quiet) {
      std::fputs(kBanner.data(), err_);
      std::fprintf(err_, "%s -> %s\n", settings.inputName.c_str(), settings.outputName->c_str());
    }
  } else {
    const int fd = fileno(standardOutput_);
    if (fd >= 0 && fstat(fd, &st) == 0) {
      refuseSameFile(st.st_dev, st.st_ino);
    }
    output_.emplace(standardOutput_, false);
  }
}

}  // namespace folvex
