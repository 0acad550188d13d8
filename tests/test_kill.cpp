// Real runs killed with SIGKILL in each phase: the earlier result file survives whole, or has
// been replaced by the complete new one; never is a partial file found under its name, and
// the leftovers of a killed run do not disturb the next one.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "run_helpers.h"

namespace {

// Large enough that each phase takes a while, small enough for the dense path to finish a
// run in a fraction of a second.
const char kMesh[] = "tri_linear 30 30";
const char kAnswers[] = "2 tri 1\n";
const char kResult[] = "MyParaviewFile.vtk";
const char kEarlier[] = "the result of an earlier run\n";

// The solver started in `dir` with the answers on stdin and its stdout on a pipe.
class Child {
public:
  explicit Child(const fs::path& dir) {
    write_text(dir / ".stdin", kAnswers);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      const int in = open(".stdin", O_RDONLY);
      const int null = open("/dev/null", O_WRONLY);
      dup2(in, 0);
      dup2(out[1], 1);
      dup2(null, 2);
      close(out[0]);
      close(out[1]);
      execl(FEM_DIFFUSION_EXE, FEM_DIFFUSION_EXE, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    stream_ = fdopen(out[0], "r");
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      wait_for_exit();
    }
    if (stream_) fclose(stream_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads the output up to and including the line `line`; false if the output ends first.
  bool read_through(const std::string& line) {
    char buf[4096];
    while (fgets(buf, sizeof buf, stream_)) {
      std::string got = buf;
      if (!got.empty() && got.back() == '\n') got.pop_back();
      if (got == line) return true;
    }
    return false;
  }

  void kill_now() { kill(pid_, SIGKILL); }

  // The raw wait status.
  int wait_for_exit() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }

private:
  pid_t pid_ = -1;
  FILE* stream_ = nullptr;
  bool reaped_ = false;
};

bool has_temporary(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().rfind(std::string(kResult) + ".tmp", 0) == 0)
      return true;
  return false;
}

struct KillPoint {
  std::string name;
  std::string after_line;  // the progress line after which the run is killed
  int delay_ms;            // then this long
  bool at_temporary;       // or as soon as the result's temporary file exists
};
void PrintTo(const KillPoint& k, std::ostream* os) { *os << k.name; }

class KilledRun : public ::testing::TestWithParam<KillPoint> {
protected:
  static void SetUpTestSuite() {
    mesh_ = new TempDir;
    make_mesh(mesh_->path(), kMesh);
    ASSERT_EQ(run_solver(mesh_->path(), kAnswers).status, 0);
    complete_ = new std::string(read_text(mesh_->path() / kResult));
    fs::remove(mesh_->path() / kResult);
  }
  static void TearDownTestSuite() {
    delete complete_;
    delete mesh_;
  }
  static TempDir* mesh_;
  static std::string* complete_;  // the result file of an uninterrupted run
};
TempDir* KilledRun::mesh_ = nullptr;
std::string* KilledRun::complete_ = nullptr;

TEST_P(KilledRun, LeavesTheEarlierResultOrTheCompleteNewOne) {
  const KillPoint& k = GetParam();
  TempDir dir;
  fs::copy(mesh_->path() / "InputMesh", dir / "InputMesh");
  write_text(dir / kResult, kEarlier);

  bool killed = false;
  {
    Child child(dir.path());
    ASSERT_TRUE(child.read_through(k.after_line)) << "no line \"" << k.after_line << "\"";
    if (k.at_temporary) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!has_temporary(dir.path()) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(k.delay_ms));
    child.kill_now();
    killed = WIFSIGNALED(child.wait_for_exit());
  }

  // The signal may come a little late, after the rename; the file is then the complete new
  // one, and so it is when the run ended first. Anything else is a lost or partial result.
  const std::string after_kill = read_text(dir / kResult);
  const bool kept = after_kill == kEarlier;
  EXPECT_TRUE(kept || after_kill == *complete_)
      << "a partial result of " << after_kill.size() << " bytes";
  if (!killed) {
    EXPECT_EQ(after_kill, *complete_);
  }
  const bool leftover = has_temporary(dir.path());
  std::printf("kill point %s: %s, %s, %s\n", k.name.c_str(), killed ? "killed" : "ended first",
              kept ? "earlier result kept" : "new result complete",
              leftover ? "temporary file left" : "no temporary file");

  // The next run completes and writes the whole result, leftovers or not.
  const RunResult next = run_solver(dir.path(), kAnswers);
  EXPECT_EQ(next.status, 0) << next.output;
  EXPECT_EQ(read_text(dir / kResult), *complete_);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, KilledRun,
    ::testing::Values(
        KillPoint{"readingMesh", "Reading mesh...", 0, false},
        KillPoint{"assembly", "Start of creating system matrix", 0, false},
        KillPoint{"solve", "Started computing the solution...", 0, false},
        KillPoint{"solveLater", "Started computing the solution...", 20, false},
        KillPoint{"write", "Started printing results to vtk file", 0, false},
        KillPoint{"writeTemporaryOpen", "Started printing results to vtk file", 0, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
