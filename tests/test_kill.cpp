// Real runs killed with SIGKILL in each phase, on a small mesh (dense path) and on one past
// the dense limit (sparse assembly and solver): the earlier result file survives whole, or
// has been replaced by the complete new one; never is a partial file found under its name,
// nothing is left in the temporary folder, and the leftovers of a killed run do not disturb
// the next one. The large run, killed during its solve, leaves no temporary file at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "global_system.h"
#include "run_helpers.h"

namespace {

// Large enough that each phase takes a while, small enough for the dense path to finish a
// run in a fraction of a second.
const char kMesh[] = "tri_linear 30 30";
const int kMeshNodes = 31 * 31;
// 246,051 nodes: a release run takes about a second, of which assembly a quarter, the solve
// half and the writing a tenth.
const char kLargeMesh[] = "tri_linear 700 350";
const int kLargeMeshNodes = 701 * 351;
const char kAnswers[] = "2 tri 1\n";
const char kResult[] = "MyParaviewFile.vtk";
const char kEarlier[] = "the result of an earlier run\n";

// The solver started in `dir` with the answers on stdin and its stdout on a pipe.
class Child {
 public:
  // Its temporary folder (TMPDIR) is dir/tmp, empty at the start.
  explicit Child(const fs::path& dir) {
    write_text(dir / ".stdin", kAnswers);
    fs::create_directory(dir / "tmp");
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0 || setenv("TMPDIR", (dir / "tmp").c_str(), 1) != 0) _exit(127);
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
    std::string got;
    while (read_line(got))
      if (got == line) return true;
    return false;
  }

  // The last non-empty line the program wrote, read to the end of its output.
  std::string last_line() {
    std::string got;
    while (read_line(got)) {
    }
    return last_;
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
  bool read_line(std::string& line) {
    char buf[4096];
    if (!fgets(buf, sizeof buf, stream_)) return false;
    line = buf;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty()) last_ = line;
    return true;
  }

  pid_t pid_ = -1;
  FILE* stream_ = nullptr;
  std::string last_;
  bool reaped_ = false;
};

bool has_temporary(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().rfind(std::string(kResult) + ".tmp", 0) == 0) return true;
  return false;
}

struct KillPoint {
  std::string name;
  std::string after_line;  // the progress line after which the run is killed
  int delay_ms;            // then this long
  bool at_temporary;       // or as soon as the result's temporary file exists
  // The kill lands before the result's file has a name (the large run writes its mesh part
  // to an unnamed file during the solve): no temporary file may be left.
  bool leaves_no_temporary = false;
};
void PrintTo(const KillPoint& k, std::ostream* os) { *os << k.name; }

// A temporary file of a run that is still going on (pid 1 is always alive): no run may
// touch it.
const char kForeignTemporary[] = "MyParaviewFile.vtk.tmp.1";
const char kForeignContent[] = "left by a run that was killed\n";

// Kills a run in `mesh_dir`'s mesh at `k`, then checks the result file and runs again.
// `complete` is the result of an uninterrupted run, or null to take the next run's result,
// which must then be the one whole file a run writes; it holds a value for each of `points`.
void kill_and_rerun(const fs::path& mesh_dir, const KillPoint& k, const std::string* complete,
                    int points) {
  TempDir dir;
  fs::copy(mesh_dir / "InputMesh", dir / "InputMesh");
  write_text(dir / kResult, kEarlier);

  bool killed = false;
  std::string last_line;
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
    last_line = child.last_line();
  }

  // Nothing of the killed run may outlive it elsewhere either.
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the killed run left files in its temporary folder";

  const std::string after_kill = read_text(dir / kResult);
  const bool kept = after_kill == kEarlier;
  const bool leftover = has_temporary(dir.path());
  std::printf("kill point %s: %s, last line \"%s\", %s, %s\n", k.name.c_str(),
              killed ? "killed" : "ended first", last_line.c_str(),
              kept ? "earlier result kept" : "new result in place",
              leftover ? "temporary file left" : "no temporary file");
  if (k.leaves_no_temporary) {
    EXPECT_FALSE(leftover);
  }

  // The next run completes and writes the whole result, leftovers or not.
  write_text(dir / kForeignTemporary, kForeignContent);
  const RunResult next =
      run_in(dir.path(), "(" + quoted(FEM_DIFFUSION_EXE) + " 2>.next_stderr)", kAnswers);
  ASSERT_EQ(next.status, 0) << next.output << "\nstandard error:\n"
                            << read_text(dir / ".next_stderr");
  const std::string rerun = read_text(dir / kResult);
  const std::string& whole = complete ? *complete : rerun;
  EXPECT_EQ(rerun, whole);
  EXPECT_EQ(vtk_point_values(dir / kResult).size(), static_cast<std::size_t>(points));
  EXPECT_EQ(read_text(dir / kForeignTemporary), kForeignContent);
  // The killed run's own temporary file is gone: the rerun removed it, its process being over.
  fs::remove(dir / kForeignTemporary);
  EXPECT_FALSE(has_temporary(dir.path()));

  // The signal may come a little late, after the rename; the file is then the complete new
  // one, and so it is when the run ended first. Anything else is a lost or partial result.
  EXPECT_TRUE(kept || after_kill == whole)
      << "a partial result of " << after_kill.size() << " bytes, the whole is " << whole.size();
  if (!killed) {
    EXPECT_EQ(after_kill, whole);
  }
}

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
  kill_and_rerun(mesh_->path(), GetParam(), complete_, kMeshNodes);
}

// Each case runs in a process of its own: the rerun after the kill serves as the uninterrupted
// run, which keeps each case to two runs of the large mesh.
class KilledLargeRun : public ::testing::TestWithParam<KillPoint> {
 protected:
  static void SetUpTestSuite() {
    static_assert(kLargeMeshNodes > kDenseLimit, "the large mesh must take the sparse path");
    mesh_ = new TempDir;
    make_mesh(mesh_->path(), kLargeMesh);
  }
  static void TearDownTestSuite() { delete mesh_; }
  static TempDir* mesh_;
};
TempDir* KilledLargeRun::mesh_ = nullptr;

TEST_P(KilledLargeRun, LeavesTheEarlierResultOrTheCompleteNewOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under AddressSanitizer a run of this mesh takes ten times as long; the "
                  "small mesh's kills run here, these in the release build";
#endif
  kill_and_rerun(mesh_->path(), GetParam(), nullptr, kLargeMeshNodes);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, KilledRun,
    ::testing::Values(KillPoint{"readingMesh", "Reading mesh...", 0, false},
                      KillPoint{"assembly", "Start of creating system matrix", 0, false},
                      KillPoint{"solve", "Started computing the solution...", 0, false},
                      KillPoint{"solveLater", "Started computing the solution...", 20, false},
                      KillPoint{"write", "Started printing results to vtk file", 0, false},
                      KillPoint{"writeTemporaryOpen", "Started printing results to vtk file", 0,
                                true}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Phases, KilledLargeRun,
    ::testing::Values(KillPoint{"reading", "Reading mesh...", 20, false, true},
                      KillPoint{"assembly", "Start of creating system matrix", 0, false, true},
                      KillPoint{"assemblyLater", "Start of creating system matrix", 100, false,
                                true},
                      KillPoint{"reduction", "Reducing system... ", 0, false, true},
                      KillPoint{"solve", "Started computing the solution...", 0, false, true},
                      KillPoint{"solveLater", "Started computing the solution...", 250, false},
                      KillPoint{"write", "Started printing results to vtk file", 0, false},
                      // The values, the flush to disk, the name and the rename take a few
                      // milliseconds: the temporary file has a name for microseconds.
                      KillPoint{"writeValues", "Started printing results to vtk file", 2, false},
                      KillPoint{"writeFlush", "Started printing results to vtk file", 5, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
