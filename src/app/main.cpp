// fem_diffusion: asks for the problem on the console, or takes it from the command line, and
// solves it (see driver.h and command_line.h). The transcript goes to standard output, a
// summary of the run to standard error.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "command_line.h"
#include "driver.h"
#include "launched_job.h"
#include "progress_line.h"
#include "run_summary.h"
#include "solver_rank.h"
#include "team_link.h"

// The program's first home ended with the Windows console command "pause" to hold the window
// open. It is not run here: on Linux it started a shell that ran whatever "pause" the PATH
// found first, from the working folder if "." was on it.
int main(int argc, char** argv) {
  // A write beyond the file size limit (ulimit -f) fails with EFBIG, which the writer of the
  // result reports, in place of the signal that would end the run half written; the solving
  // ranks, which inherit it, then report their failure to start as any other.
  std::signal(SIGXFSZ, SIG_IGN);
  // Under mpirun, and when a run spawns its solving ranks, only rank 0 runs the program; the
  // other ranks serve it and exit with status 0. MPI ends when `job` goes.
  if (const char* socket = std::getenv(kTeamRootSocket)) {
    const int end = std::atoi(socket);
    unsetenv(kTeamRootSocket);  // not for the ranks it spawns
    return serve_as_team_root(end);
  }
  const std::unique_ptr<LaunchedJob> job = LaunchedJob::join();
  if (job != nullptr && !job->on_root()) {
    serve(job->team());
    return 0;
  }
  const auto start = std::chrono::steady_clock::now();
  const CommandLine command_line = parse_command_line(argc, argv);
  switch (command_line.action) {
    case CommandLine::Action::Refuse:
      std::cerr << command_line.error << "\n" << kUsage << std::endl;
      return 2;
    case CommandLine::Action::Help:
      std::cout << help_text() << std::flush;
      return 0;
    case CommandLine::Action::Version:
      std::cout << "fem_diffusion " FEM_VERSION << std::endl;
      return 0;
    case CommandLine::Action::Run:
      break;
  }
  const RunOptions& options = command_line.options;
  // A kind on the command line answers the menu as the same answers on standard input would.
  std::istringstream answers(menu_answers(options.kind));
  std::istream& in = options.kind.empty() ? std::cin : answers;

  RunSummary summary;
  int status = 0;
  {
    ProgressLine progress(STDERR_FILENO);
    if (progress.enabled()) {
      ProgressClearingBuffer transcript_buffer(std::cout.rdbuf(), progress);
      std::ostream transcript(&transcript_buffer);
      status = run_diffusion(in, transcript, options, summary, &progress, job.get());
    } else {
      status = run_diffusion(in, std::cout, options, summary, nullptr, job.get());
    }
  }
  summary.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cerr << format_summary(summary) << std::flush;
  return status;
}
