/*
 * Starts a child process and collects its exit status and streams for a test. Captured output
 * travels through pipes that are drained before the child is waited for, so a child that writes a
 * lot does not block for good on a full pipe. The PATH lookup and the CI check let a caller decide
 * what a missing tool means.
 */
#include "support/run_binary.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace folvex::test {
namespace {

// Polls both pipes together, since reading one to its end first could hang while the child blocks
// on the other. Takes over the descriptors and closes each at end of file; poll ignores a negative
// one, which marks a stream not captured or already finished.
void drain(int outFd, int errFd, ProcessResult& result) {
  std::array<pollfd, 2> fds{{{outFd, POLLIN, 0}, {errFd, POLLIN, 0}}};
  std::array<char, 65536> buf{};
  int open = 0;
  for (const pollfd& p : fds) {
    open += p.fd >= 0 ? 1 : 0;
  }
  while (open > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      break;
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) {
        continue;
      }
      const ssize_t n = read(fds[k].fd, buf.data(), buf.size());
      if (n <= 0) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
        continue;
      }
      (k == 0 ? result.output : result.errors).append(buf.data(), static_cast<std::size_t>(n));
    }
  }
}

}  // namespace

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdoutPath, const std::string& workDir) {
  ProcessResult result;
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if ((stdoutPath.empty() && pipe(outPipe) != 0) || pipe(errPipe) != 0) {
    return result;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (stdoutPath.empty()) {
      dup2(outPipe[1], 1);
    } else {
      // Opened before chdir, so a relative stdoutPath is resolved in the caller's directory, not
      // in workDir.
      const int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) {
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which exit
        // would run and flush a second time.
        _exit(127);
      }
      dup2(out, 1);
    }
    dup2(errPipe[1], 2);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
      _exit(127);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop its own write ends, or the pipes would never report end of file to
  // drain().
  if (stdoutPath.empty()) {
    close(outPipe[1]);
  }
  close(errPipe[1]);
  drain(stdoutPath.empty() ? outPipe[0] : -1, errPipe[0], result);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by signal 9 gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProcessResult runFolvex(const std::vector<std::string>& args, const std::string& stdoutPath,
                        const std::string& workDir) {
  return runProgram(FOLVEX_BINARY, args, stdoutPath, workDir);
}

std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) {
    return "";
  }
  std::string dirs(path);
  std::size_t start = 0;
  // For "/a:/b", start takes 0 and 3, then 6 passes the length of 5 and ends the search.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) {
      end = dirs.size();
    }
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

bool inCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace folvex::test
