// The solving ranks fail safe. On a mesh past the size from which a run spawns its ranks: a
// rank or the ranks' root that dies or stops, and an Open MPI that cannot start or starts
// broken, leave the solve to the run's own process, which says why in its summary; under
// mpirun a rank that dies or stops ends the job with one Error line; a limited address space
// ends with a result or the out-of-memory line. Nothing waits for ever, nothing of MPI's is
// left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "run_helpers.h"
#include "solving_ranks.h"

namespace {

// 225,951 nodes: solved in about a second.
const char kBigMesh[] = "quad_linear 500 450";
const char kAnswers[] = "2 quad 1\n";
const char kEarlierResult[] = "the earlier result\n";

// The run in `dir` under `prefix` (settings, limits), with TMPDIR the folder tmp of dir. When
// `trigger` is set, a script waits for that line of the transcript and sends `signal` to one
// of the run's processes (`who`: a spawned rank, the ranks' root, or under mpirun rank 1);
// the processes of the run that remain afterwards are listed in dir/left.
RunResult faulty_run(const fs::path& dir, const std::string& prefix, const std::string& trigger,
                     const std::string& who, const std::string& signal, bool under_mpirun) {
  fs::create_directories(dir / "tmp");
  write_text(dir / "MyParaviewFile.vtk", kEarlierResult);
  write_text(dir / ".stdin", kAnswers);
  const std::string program = under_mpirun ? mpirun(3) : "exec " + quoted(FEM_DIFFUSION_EXE);
  std::string script = "cd " + quoted(dir) + "; export TMPDIR=" + quoted(dir / "tmp") + "; (" +
                       prefix + " sh -c 'echo $$ > .pid; " + program +
                       "' < .stdin > .stdout 2> .stderr; echo $? > .status) &\n";
  if (!trigger.empty()) {
    // The process tree: rank 0, its root process, the helper daemon, the ranks; under mpirun
    // the shell's mpirun and its ranks.
    script += "for i in $(seq 1 2000); do grep -q '" + trigger +
              "' .stdout 2>/dev/null && break; sleep 0.01; done\nwho=" + who +
              "\nsignal=" + signal + "\n";
    script += R"SH(
top=$(cat .pid)
if [ "$who" = mpirun ]; then
  launcher=$(pgrep -P "$(pgrep -P "$top" -x timeout)" | head -1)
  victim=$(pgrep -P "$launcher" -x fem_diffusion | sort -n | sed -n 2p)
else
  root=$(pgrep -P "$top" -x fem_diffusion | head -1)
  for i in $(seq 1 500); do daemon=$(pgrep -P "$root" -x orted | head -1)
    [ -n "$daemon" ] && rank=$(pgrep -P "$daemon" | head -1) && [ -n "$rank" ] && break
    sleep 0.01; done
  victim=$rank; [ "$who" = root ] && victim=$root
fi
echo "$victim $top $root $daemon $launcher" > .team
[ -n "$victim" ] && kill -"$signal" "$victim"
)SH";
  }
  script +=
      "wait\nsleep 0.3\n: > left\n"
      "for p in $(cat .team 2>/dev/null) $(pgrep -P \"$(cat .pid)\"); do\n"
      "  s=$(awk '{print $3}' /proc/$p/stat 2>/dev/null); case \"$s\" in R|S|D|T|t) "
      "echo \"$p $(cat /proc/$p/comm) $s\" >> left; kill -9 $p;; esac; done\n";
  write_text(dir / ".script", script);
  std::system(("timeout 120 bash " + quoted(dir / ".script")).c_str());
  RunResult result;
  const std::string status = read_text(dir / ".status");
  result.status = status.empty() ? -1 : std::stoi(status);
  result.output = read_text(dir / ".stdout");
  result.errors = read_text(dir / ".stderr");
  return result;
}

class RankFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mesh_ = new TempDir;
    make_mesh(mesh_->path(), kBigMesh);
    // The run in this process alone: its transcript is every plain run's.
    const RunResult alone =
        run_in(mesh_->path(), "OMP_NUM_THREADS=1 " + quoted(FEM_DIFFUSION_EXE), kAnswers);
    ASSERT_EQ(alone.status, 0) << alone.output;
    transcript_ = new std::string(without_timing(alone.output));
    values_ = new std::vector<double>(vtk_point_values(mesh_->path() / "MyParaviewFile.vtk"));
    ASSERT_GT(values_->size(), static_cast<std::size_t>(kSpawnFromUnknowns));
  }
  static void TearDownTestSuite() {
    delete mesh_;
    delete transcript_;
    delete values_;
  }
  void SetUp() override { fs::copy(mesh_->path() / "InputMesh", dir_ / "InputMesh"); }

  // A completed run that solved alone, said why, and left nothing of MPI's.
  void expect_solved_alone(const RunResult& run) {
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(without_timing(run.output), *transcript_);
    EXPECT_NE(run.errors.find("\nsolved in this process: "), std::string::npos) << run.errors;
    // The summary alone on standard error: no text of Open MPI's.
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 6) << run.errors;
    const std::vector<double> values = vtk_point_values(dir_ / "MyParaviewFile.vtk");
    ASSERT_EQ(values.size(), values_->size());
    for (std::size_t i = 0; i < values.size(); i += 997)
      EXPECT_NEAR(values[i], (*values_)[i], 1e-7) << i;
    expect_nothing_left();
  }
  void expect_nothing_left() {
    std::string files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "tmp"))
      files += entry.path().string() + "\n";
    EXPECT_EQ(files, "");
    EXPECT_EQ(read_text(dir_ / "left"), "");
  }

  static TempDir* mesh_;
  static std::string* transcript_;
  static std::vector<double>* values_;
  TempDir dir_;
};
TempDir* RankFaults::mesh_ = nullptr;
std::string* RankFaults::transcript_ = nullptr;
std::vector<double>* RankFaults::values_ = nullptr;

struct Fault {
  std::string name, trigger, who, signal;
};
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class SpawnedRankFault : public RankFaults, public ::testing::WithParamInterface<Fault> {};

// Killed by the kernel's out-of-memory killer, a signal or a fault, or stopped: while the
// ranks start beside the reading, or while rank 0 prepares the solve.
TEST_P(SpawnedRankFault, LeavesTheSolveToTheRun) {
  const Fault& f = GetParam();
  expect_solved_alone(faulty_run(dir_.path(), "", f.trigger, f.who, f.signal, false));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SpawnedRankFault,
    ::testing::Values(Fault{"rank_killed_as_it_starts", "X contains", "rank", "9"},
                      Fault{"rank_killed_before_the_solve", "Reducing system", "rank", "9"},
                      Fault{"rank_stopped", "Reducing system", "rank", "STOP"},
                      Fault{"root_killed", "Reducing system", "root", "9"},
                      Fault{"root_stopped", "X contains", "root", "STOP"}),
    [](const auto& info) { return info.param.name; });

struct Setting {
  std::string name, prefix;
  bool as_a_user = false;  // limits that hold for a user other than root
  // A user of the setting's own: a process limit counts every process of its user, and the
  // tests run side by side.
  int user = 0;
};
void PrintTo(const Setting& s, std::ostream* os) { *os << s.name; }

class BrokenOpenMpi : public RankFaults, public ::testing::WithParamInterface<Setting> {};

// A run needs no launcher and no setting: when the ranks cannot start or cannot reach each
// other, the run solves in its own process.
TEST_P(BrokenOpenMpi, LeavesTheSolveToTheRun) {
  const Setting& s = GetParam();
  write_text(dir_ / "a_file", "");
  fs::create_directory(dir_ / "read_only");
  std::string prefix = s.prefix;
  if (s.as_a_user) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    fs::create_directory(dir_ / "tmp");
    for (const fs::path& folder : {dir_.path(), dir_ / "tmp"})
      fs::permissions(folder, fs::perms::all, fs::perm_options::add);
    fs::permissions(dir_ / "read_only", fs::perms::owner_write, fs::perm_options::remove);
    const std::string user = std::to_string(s.user);
    prefix = std::regex_replace(prefix, std::regex("@"), dir_.path().string()) +
             " setpriv --reuid=" + user + " --regid=" + user + " --clear-groups";
  }
  expect_solved_alone(faulty_run(dir_.path(), prefix, "", "", "", false));
}

INSTANTIATE_TEST_SUITE_P(Settings, BrokenOpenMpi,
                         ::testing::Values(Setting{"tmpdir_a_file", "TMPDIR=a_file"},
                                           Setting{"few_file_descriptors", "ulimit -n 20;"},
                                           Setting{"btl_self", "OMPI_MCA_btl=self"},
                                           Setting{"btl_without_tcp", "OMPI_MCA_btl=^tcp"},
                                           Setting{"pml_cm", "OMPI_MCA_pml=cm"},
                                           Setting{"tcp_on_no_interface",
                                                   "OMPI_MCA_btl_tcp_if_include=bogus0"},
                                           Setting{"tmpdir_read_only", "TMPDIR=@/read_only", true,
                                                   65534},
                                           Setting{"few_processes", "ulimit -u 8;", true, 65533}),
                         [](const auto& info) { return info.param.name; });

class MpirunRankFault : public RankFaults, public ::testing::WithParamInterface<Fault> {};

// Under mpirun the user chose the ranks: the run stops with one Error line, the earlier
// result stays, and mpirun's job ends.
TEST_P(MpirunRankFault, EndsTheJobWithOneErrorLine) {
  const Fault& f = GetParam();
  const RunResult run = faulty_run(dir_.path(), "", f.trigger, "mpirun", f.signal, true);
  EXPECT_NE(run.status, 0);
  const std::size_t error = run.output.find("Error: ");
  ASSERT_NE(error, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Error: ", error + 1), std::string::npos) << run.output;
  EXPECT_EQ(read_text(dir_ / "MyParaviewFile.vtk"), kEarlierResult);
  EXPECT_EQ(read_text(dir_ / "left"), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, MpirunRankFault,
                         ::testing::Values(Fault{"rank_killed", "X contains", "mpirun", "9"},
                                           Fault{"rank_stopped", "Reducing system", "mpirun",
                                                 "STOP"}),
                         [](const auto& info) { return info.param.name; });

// Every limit ends promptly with a result or the out-of-memory line.
TEST_F(RankFaults, ALimitedAddressSpaceEndsWithAResultOrTheOutOfMemoryLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit can be set";
#endif
  for (const int megabytes : {250, 400, 430, 460}) {
    SCOPED_TRACE(megabytes);
    const RunResult run = faulty_run(
        dir_.path(), "ulimit -v " + std::to_string(megabytes * 1024) + ";", "", "", "", false);
    if (run.status == 0) {
      EXPECT_EQ(without_timing(run.output), *transcript_);
    } else {
      EXPECT_EQ(run.status, 1) << run.output;
      const std::string last =
          "Error: out of memory: the run needs more memory than this "
          "system lets it use\n";
      ASSERT_GE(run.output.size(), last.size());
      EXPECT_EQ(run.output.substr(run.output.size() - last.size()), last) << run.output;
      EXPECT_EQ(read_text(dir_ / "MyParaviewFile.vtk"), kEarlierResult);
    }
    expect_nothing_left();
  }
}

}  // namespace
