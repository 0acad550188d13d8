/*
 * Reads the problem file named in the options and turns an InputError on the way into one line on
 * `out`, with the error's exit status both recorded in `summary` and returned.
 */
#include "problem_run.h"

#include "input_error.h"
#include "problem.h"

int run_problem(std::ostream& out, const RunOptions& options, RunSummary& summary,
                ProgressLine*) {
  try {
    const Problem problem = read_problem(options.problem_file);
    // Set as soon as the file is read, so that a later stop leaves the kind in the summary.
    summary.kind = problem.kind->name;
    throw InputError("Error: " + options.problem_file +
                     ": the problem is read, but problem runs are not solved yet");
  } catch (const InputError& error) {
    out << error.what() << std::endl;
    summary.exit_status = error.exit_status();
    return error.exit_status();
  }
}
