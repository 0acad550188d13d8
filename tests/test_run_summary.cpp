// The summary of a run: the flux balance and residual of a solution worked out by hand, the
// text of each way a run ends, and the progress line on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "progress_line.h"
#include "run_summary.h"

namespace {

// A chain of three nodes with unit springs, u = 0 at node 1 and an outflow of 1 at node 3:
// u = (0, 1, 2), and the unit flux leaves through node 1.
struct Chain {
  Eigen::Matrix3d K;
  Eigen::Vector3d f = Eigen::Vector3d::Zero();
  Eigen::Vector3d f_inlet = Eigen::Vector3d::Zero();
  Eigen::Vector3d f_outlet{0.0, 0.0, 1.0};
  std::vector<int> free_nodes{1, 2};
  Chain() { K << 1, -1, 0, -1, 2, -1, 0, -1, 1; }
  RunSummary summarize(const Eigen::Vector3d& u) const {
    RunSummary s;
    const Eigen::Vector3d f_mod = f + f_inlet + f_outlet;
    summarize_solution(K * u, u, f, f_inlet, f_outlet, f_mod, free_nodes, s);
    return s;
  }
};

TEST(RunSummary, FluxesOfAnExactSolutionBalance) {
  const RunSummary s = Chain().summarize({0.0, 1.0, 2.0});
  EXPECT_EQ(s.u_min, 0.0);
  EXPECT_EQ(s.u_max, 2.0);
  EXPECT_EQ(s.inlet_flux, 0.0);
  EXPECT_EQ(s.outlet_flux, 1.0);
  EXPECT_EQ(s.dirichlet_flux, -1.0);
  EXPECT_EQ(s.relative_residual, 0.0);
}

TEST(RunSummary, AnInexactSolutionShowsInItsResidual) {
  // u3 off by 0.5: residual (-0.5, 0.5) on the free rows against a right side of norm 1.
  const RunSummary s = Chain().summarize({0.0, 1.0, 2.5});
  EXPECT_DOUBLE_EQ(s.relative_residual, std::sqrt(0.5));
  EXPECT_EQ(s.dirichlet_flux, -1.0);
  EXPECT_EQ(s.u_max, 2.5);
}

TEST(RunSummary, EveryNodeFixed) {
  Chain chain;
  chain.free_nodes.clear();
  const RunSummary s = chain.summarize(Eigen::Vector3d::Zero());
  EXPECT_EQ(s.relative_residual, 0.0);
  EXPECT_EQ(s.dirichlet_flux, -1.0);  // every boundary term is a Dirichlet node's
}

RunSummary completed() {
  RunSummary s;
  s.outcome = RunSummary::Outcome::Completed;
  s.kind = "tri_linear";
  s.n_nodes = 1002001;
  s.n_elements = 2000000;
  s.n_free = 1001000;
  s.dense = false;
  s.solver = "conjugate gradients with BoomerAMG";
  s.iterations = 14;
  s.relative_residual = 3.4e-11;
  s.u_min = -0.123456789012;
  s.u_max = 2.5;
  s.inlet_flux = -1.00000001;
  s.outlet_flux = 1.0;
  s.dirichlet_flux = 1.5e-15;
  s.result_file = "out/u.vtk";
  s.wall_seconds = 3.4123;
  return s;
}

TEST(RunSummary, TextOfACompletedRun) {
  EXPECT_EQ(format_summary(completed()),
            "tri_linear mesh: 1002001 nodes, 2000000 elements, 1001000 free unknowns\n"
            "sparse path, conjugate gradients with BoomerAMG: 14 iterations, relative "
            "residual 3.4e-11\n"
            "u from -0.123456789 to 2.5\n"
            "fluxes: inlet -1, outlet 1, Dirichlet nodes 1.5e-15; balance -1e-08\n"
            "wall time 3.41 s, result in out/u.vtk\n");
}

TEST(RunSummary, TextOfOtherEnds) {
  RunSummary s = completed();
  s.dense = true;
  s.solver = "column-pivoting QR";
  s.iterations = -1;
  s.unused_nodes = 3;
  s.floating_nodes = 40;
  std::istringstream lines(format_summary(s));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line,
            "tri_linear mesh: 1002001 nodes (3 unused), 2000000 elements, 1001000 free unknowns "
            "(40 in parts without a Dirichlet node)");
  std::getline(lines, line);
  EXPECT_EQ(line, "dense path, column-pivoting QR: relative residual 3.4e-11");

  s.n_free = 0;
  EXPECT_NE(format_summary(s).find("\ndense path, no free unknown to solve for\n"),
            std::string::npos);

  s.outcome = RunSummary::Outcome::StoppedAfterAssembly;
  s.kind = "tet_linear";
  s.unused_nodes = 0;
  EXPECT_EQ(format_summary(s),
            "tet_linear mesh: 1002001 nodes, 2000000 elements, assembled in 3.41 s; "
            "three-dimensional runs stop there: no result written\n");

  s.outcome = RunSummary::Outcome::Stopped;
  s.exit_status = 2;
  s.wall_seconds = 0.0123;
  EXPECT_EQ(format_summary(s),
            "stopped with exit status 2 after 0.0123 s: no result written, the reason is on "
            "standard output\n");
}

// Everything the far end of a pseudo-terminal has received so far.
std::string drain(int master) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) text.append(buffer, buffer + n);
  return text;
}

// Reads from the far end until `text` holds `count` copies of `what`, or ten seconds pass
// (on a loaded machine the drawing thread can be late).
void read_until(int master, std::string& text, const std::string& what, int count = 1) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    text += drain(master);
    int found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++found;
    if (found >= count || std::chrono::steady_clock::now() > give_up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class OnATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  int master_ = -1, slave_ = -1;
};

TEST_F(OnATerminal, ALongPhaseIsDrawnInPlaceAndErased) {
  std::string text;
  {
    ProgressLine progress(slave_, std::chrono::milliseconds(50));
    ASSERT_TRUE(progress.enabled());
    progress.begin("short");
    progress.begin("solving 110 unknowns");
    read_until(master_, text, "\rsolving", 3);
    progress.end();
  }
  // Redrawn from the line's start as the seconds go by, then blanked and left at its start.
  text += drain(master_);
  static const std::regex line(R"((\rsolving 110 unknowns\.\.\. \d+\.\d s){3,}\r( +)\r)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(text, match, line)) << text;
  EXPECT_EQ(match[2].length(), static_cast<long>(match[1].length()) - 1);
}

TEST_F(OnATerminal, TextOnTheTerminalErasesTheLineAndIsNotOverdrawn) {
  ProgressLine progress(slave_, std::chrono::milliseconds(20));
  std::stringbuf transcript;
  ProgressClearingBuffer buffer(&transcript, progress);
  std::ostream out(&buffer);
  progress.begin("assembling");
  std::string text;
  read_until(master_, text, "\rassembling... ");
  ASSERT_NE(text, "");
  // The line is erased, and stays so while the terminal is in the middle of a line.
  out << "Reducing system... " << std::flush;
  text = drain(master_);
  ASSERT_NE(text, "");
  EXPECT_EQ(text.back(), '\r');
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(drain(master_), "");
  out << std::endl;
  text.clear();
  read_until(master_, text, "\rassembling... ");
  EXPECT_NE(text, "");
  progress.end();
  EXPECT_EQ(transcript.str(), "Reducing system... \n");
}

TEST(ProgressLine, IsCutToTheTerminalsWidth) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 30;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  fcntl(master, F_SETFL, O_NONBLOCK);
  std::string text;
  {
    ProgressLine progress(slave, std::chrono::milliseconds(10));
    progress.begin("writing a-result-file-with-a-long-name.vtk");
    read_until(master, text, "\r", 2);
    progress.end();
  }
  text += drain(master);
  close(master);
  close(slave);
  // 29 columns: the phase cut to 20, then "... 0.1 s".
  static const std::regex line(R"((\rwriting a-result-fil\.\.\. \d\.\d s)+\r {29}\r)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST(ProgressLine, NothingWhenNotATerminal) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
  {
    ProgressLine progress(pipe_ends[1], std::chrono::milliseconds(1));
    EXPECT_FALSE(progress.enabled());
    progress.begin("solving");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    progress.end();
  }
  close(pipe_ends[1]);
  EXPECT_EQ(drain(pipe_ends[0]), "");
  close(pipe_ends[0]);
}

}  // namespace
