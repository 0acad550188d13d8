/*
 * Computes the closing figures of a run and words them for standard error. summarize_solution
 * first brings vectors and free nodes back to the user's numbering when the run renumbered them,
 * then one pass over the rows splits them into free rows, which give the relative residual, and
 * Dirichlet rows, which give the flux. format_summary reads only the filled RunSummary: its
 * outcome picks the one-line or the full text, and its `problem` flag picks between the group
 * lines and the inlet and outlet fluxes.
 */
#include "run_summary.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

void summarize_in_users_order(const Eigen::VectorXd& Ku, const Eigen::VectorXd& u,
                              const Eigen::VectorXd& f, const Eigen::VectorXd& f_inlet,
                              const Eigen::VectorXd& f_outlet, const Eigen::VectorXd& f_mod,
                              const std::vector<int>& free_nodes, RunSummary& summary) {
  // Eigen's minCoeff and maxCoeff need at least one coefficient, so an empty u reports 0 for both.
  summary.u_min = u.size() > 0 ? u.minCoeff() : 0.0;
  summary.u_max = u.size() > 0 ? u.maxCoeff() : 0.0;
  summary.inlet_flux = f_inlet.sum();
  summary.outlet_flux = f_outlet.sum();
  // A free row of K u - (f + fluxes) is the solver's residual; a Dirichlet row is the flux
  // that leaves through that node (the boundary term the condition replaced).
  // The sums of squares at a scale of 2^-exponent: past 1e154 (or below 1e-154) the squares
  // themselves overflow (or vanish), and the sums are taken again at the scale of the
  // largest right side; a power of two leaves their ratio as it is.
  const auto sums = [&](int exponent, double& residual2, double& right2, double& largest) {
    double dirichlet = 0.0;
    residual2 = right2 = largest = 0.0;
    std::size_t next_free = 0;
    for (Eigen::Index i = 0; i < Ku.size(); ++i) {
      const double r = Ku(i) - f(i) - f_inlet(i) - f_outlet(i);
      // `next_free` walks the free nodes along with the rows, which needs them ascending and
      // without duplicates: an entry out of order would never match, and all rows after it would
      // count as Dirichlet rows.
      if (next_free < free_nodes.size() && free_nodes[next_free] == i) {
        ++next_free;
        const double rs = exponent != 0 ? std::ldexp(r, -exponent) : r;
        const double bs = exponent != 0 ? std::ldexp(f_mod(i), -exponent) : f_mod(i);
        residual2 += rs * rs;
        right2 += bs * bs;
        largest = std::max(largest, std::abs(f_mod(i)));
      } else {
        dirichlet += r;
      }
    }
    // The flux is summed unscaled, so a second call at another exponent stores the same value
    // again.
    summary.dirichlet_flux = dirichlet;
  };
  double residual2 = 0.0, right2 = 0.0, largest = 0.0;
  sums(0, residual2, right2, largest);
  // The second pass needs a finite, nonzero `largest` to take its scale from. A sum below DBL_MIN
  // has lost digits, or all of them, even where it is not zero.
  if (std::isfinite(largest) && largest > 0.0 &&
      (!std::isfinite(residual2) || !std::isfinite(right2) || right2 < DBL_MIN)) {
    int exponent = 0;
    // frexp gives largest = m * 2^exponent with m from 0.5 up to 1. For 1e200 the exponent is 665:
    // the largest entry scales to about 0.77 and its square to about 0.59, so `right2` can no
    // longer vanish.
    std::frexp(largest, &exponent);
    sums(exponent, residual2, right2, largest);
  }
  // With a zero right side there is nothing to divide by, and the figure is the norm of the
  // residual itself.
  summary.relative_residual = right2 > 0.0 ? std::sqrt(residual2 / right2) : std::sqrt(residual2);
}

}  // namespace

void summarize_solution(const Eigen::VectorXd& Ku, const Eigen::VectorXd& u,
                        const Eigen::VectorXd& f, const Eigen::VectorXd& f_inlet,
                        const Eigen::VectorXd& f_outlet, const Eigen::VectorXd& f_mod,
                        const std::vector<int>& free_nodes, RunSummary& summary,
                        const NodePermutation* order) {
  if (order == nullptr) {
    summarize_in_users_order(Ku, u, f, f_inlet, f_outlet, f_mod, free_nodes, summary);
    return;
  }
  // Entry i of the result is v(indices(i)): with indices 2, 0, 1 the user's node 0 takes the run's
  // entry 2.
  const auto users = [order](const Eigen::VectorXd& v) -> Eigen::VectorXd {
    return order->transpose() * v;
  };
  std::vector<char> is_free(static_cast<std::size_t>(order->size()), 0);
  for (const int k : free_nodes) is_free[static_cast<std::size_t>(k)] = 1;
  std::vector<int> users_free;
  users_free.reserve(free_nodes.size());
  // Walking the user's numbers upwards yields the ascending list that the summing pass relies on,
  // which mapping `free_nodes` one by one would not. With indices 2, 0, 1 and free nodes 1 and 2
  // of the run, the user's free nodes are 0 and 2.
  for (int i = 0; i < order->size(); ++i)
    if (is_free[static_cast<std::size_t>(order->indices()(i))]) users_free.push_back(i);
  summarize_in_users_order(users(Ku), users(u), users(f), users(f_inlet), users(f_outlet),
                           users(f_mod), users_free, summary);
}

namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// Cuts its result at 511 characters, so texts of open length, such as group names, the reason for
// a local solve and the result file, are joined with + outside it. The attribute above has the
// compiler check the arguments against the pattern.
std::string format(const char* pattern, ...) {
  char line[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(line, sizeof line, pattern, args);
  va_end(args);
  return line;
}

std::string mesh_line(const RunSummary& s) {
  std::string line = s.kind + format(" mesh: %d nodes", s.n_nodes);
  if (s.unused_nodes > 0) line += format(" (%d unused)", s.unused_nodes);
  line += format(", %d elements", s.n_elements);
  return line;
}

}  // namespace

std::string format_summary(const RunSummary& s) {
  const double seconds = s.wall_seconds;
  switch (s.outcome) {
    case RunSummary::Outcome::Stopped:
      return format(
          "stopped with exit status %d after %.3g s: no result written, the reason "
          "is on standard output\n",
          s.exit_status, seconds);
    case RunSummary::Outcome::StoppedAfterAssembly:
      return mesh_line(s) + format(
                                ", assembled in %.3g s; three-dimensional runs stop there: "
                                "no result written\n",
                                seconds);
    case RunSummary::Outcome::Completed:
      break;
  }
  std::string text = mesh_line(s) + format(", %d free unknowns", s.n_free);
  if (s.floating_nodes > 0)
    text += format(" (%d in parts without a Dirichlet node)", s.floating_nodes);
  text += "\n";
  text += s.dense ? "dense path, " : "sparse path, ";
  if (s.n_free == 0) {
    text += "no free unknown to solve for\n";
  } else {
    text += s.solver;
    // A count of -1 marks a direct solver and changes the punctuation: "column-pivoting QR:
    // relative residual 1e-15", but "NAME: 42 iterations, relative residual 1e-09" for an
    // iterative one.
    if (s.iterations >= 0) text += format(": %d iterations", s.iterations);
    text +=
        format("%s relative residual %.2g\n", s.iterations >= 0 ? "," : ":", s.relative_residual);
  }
  if (!s.alone_because.empty()) text += "solved in this process: " + s.alone_because + "\n";
  text += format("u from %.9g to %.9g\n", s.u_min, s.u_max);
  if (s.problem) {
    // Starts from the source integral and gains each group's flux, so what remains at the end is
    // the error of the balance, near 0 for a good solution.
    double balance = s.source_integral;
    for (const RunSummary::Group& g : s.groups) {
      text += "group " + g.name + " (" + g.kind + "): " + format("%d %s%s", g.count, g.item.c_str(), g.count == 1 ? "" : "s");
      // NaN marks a group without a length, and the figure is left out.
      if (!std::isnan(g.length))
        text += format(g.item == "face" ? ", area %.6g" : ", length %.6g", g.length);
      text += format(", flux %.6g\n", g.flux);
      balance += g.flux;
    }
    text += format("source integral %.6g; balance %.2g\n", s.source_integral, balance);
  } else {
    text += format("fluxes: inlet %.6g, outlet %.6g, Dirichlet nodes %.6g; balance %.2g\n",
                   s.inlet_flux, s.outlet_flux, s.dirichlet_flux,
                   s.inlet_flux + s.outlet_flux + s.dirichlet_flux);
  }
  text += format("wall time %.3g s, result in ", seconds) + s.result_file + "\n";
  return text;
}
