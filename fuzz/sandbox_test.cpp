// The sandbox's folder must not outlive its harness process, however that process ends: an
// aborted check, a sanitizer's report or a kill would otherwise leave one behind in /dev/shm at
// every failure. Each case runs in a child process of its own, since the sandbox is made once
// per process.

#include "fuzz/sandbox.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace folvex::fuzz {
namespace {

namespace fs = std::filesystem;

// A fresh directory for TMPDIR, so that only this test's folders are looked at.
class SandboxRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "folvex-sandbox-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
  }
  void TearDown() override { fs::remove_all(root_); }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  // Runs body in a child whose TMPDIR is the root; returns how the child ended.
  template <typename Body>
  int inChild(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("TMPDIR", root_.c_str(), 1);
      body();
      std::_Exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  fs::path root_;
};

TEST_F(SandboxRoot, AnAbortedProcessTakesItsFolderAlong) {
  const int status = inChild([] {
    sandbox().lay({});
    std::abort();
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_TRUE(entries().empty());
}

TEST_F(SandboxRoot, AnExitRemovesTheFolderAndAKilledOnesIsSweptByTheNext) {
  EXPECT_EQ(inChild([] {
              sandbox().lay({});
              std::exit(0);
            }),
            0);
  EXPECT_TRUE(entries().empty());

  // Killed: no handler runs, and a stray file keeps the folder from any rmdir.
  const int killed = inChild([] {
    std::ofstream(sandbox().paths.dir + "/stray") << "x";
    raise(SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(killed));
  ASSERT_EQ(entries().size(), 1u);
  const std::string orphan = entries()[0];

  // A folder of a live process, and one that only looks like the sandbox's, stay.
  const std::string live = "folvex-fuzz-" + std::to_string(getpid()) + "-live00";
  fs::create_directory(root_ / live);
  fs::create_directory(root_ / "folvex-fuzz-notapid");
  std::string seen;
  EXPECT_EQ(inChild([&] {
              const std::string dir = sandbox().paths.dir;
              std::ofstream(root_ / "seen") << fs::path(dir).filename().string();
              std::exit(0);
            }),
            0);
  std::ifstream(root_ / "seen") >> seen;
  fs::remove(root_ / "seen");
  EXPECT_NE(seen, orphan);
  std::vector<std::string> left = entries();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{live, "folvex-fuzz-notapid"}));
}

}  // namespace
}  // namespace folvex::fuzz
