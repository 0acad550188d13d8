#pragma once
// What a run tells on standard error when it ends, apart from the transcript on standard
// output: a few lines for a completed run (the sizes, the solver, the range of u, the flux
// balance, the time and the result), one line for a run that stops early.
#include <Eigen/Dense>
#include <string>
#include <vector>

#include "renumber.h"

struct RunSummary {
  enum class Outcome { Stopped, StoppedAfterAssembly, Completed };
  Outcome outcome = Outcome::Stopped;
  int exit_status = 0;

  // Known once the mesh is read.
  std::string kind;
  int n_nodes = 0;
  int n_elements = 0;

  // Known once the system is solved.
  int n_free = 0;
  bool dense = true;
  std::string solver;      // e.g. "column-pivoting QR"
  int iterations = -1;     // of an iterative solver; -1 for a direct one
  std::string alone_because;  // why a solve meant for the solving ranks ran in this process
  int unused_nodes = 0;    // free nodes that no element uses: they get 0
  int floating_nodes = 0;  // free nodes in parts of the mesh that hold no Dirichlet node
  double relative_residual = 0.0;
  double u_min = 0.0;
  double u_max = 0.0;
  // Integrals of the outward normal derivative of u over the inlet, the outlet and the
  // Dirichlet nodes: they sum to zero for an exact solution of the Laplace equation.
  double inlet_flux = 0.0;
  double outlet_flux = 0.0;
  double dirichlet_flux = 0.0;

  // A problem file's run: per group its figures, and the source's integral. A flux is
  // int k du/dn ds along the outward normal; with the source's integral they sum to zero.
  bool problem = false;
  struct Group {
    std::string name;
    std::string kind;  // "dirichlet", "flux", "robin"
    int count = 0;     // nodes of a Dirichlet group, edges of the others
    std::string item;  // "node", "edge"
    double length = 0.0;  // NaN for a Dirichlet group
    double flux = 0.0;
  };
  std::vector<Group> groups;
  double source_integral = 0.0;

  std::string result_file;
  double wall_seconds = 0.0;
};

// The range of u, the fluxes and the relative residual of the free rows, from the whole
// system: Ku = K u, f the assembled right side without boundary terms, f_inlet and f_outlet
// the flux vectors, f_mod the right side whose free entries the solver was given, free_nodes
// ascending. All are in the run's node numbering; `order` is its renumbering (renumber.h),
// null when it is the user's. The sums run in the user's order, so that no figure depends
// on the renumbering.
void summarize_solution(const Eigen::VectorXd& Ku, const Eigen::VectorXd& u,
                        const Eigen::VectorXd& f, const Eigen::VectorXd& f_inlet,
                        const Eigen::VectorXd& f_outlet, const Eigen::VectorXd& f_mod,
                        const std::vector<int>& free_nodes, RunSummary& summary,
                        const NodePermutation* order = nullptr);

// The text for standard error, each line ended by a newline: five lines for a completed run,
// one for a run that stopped.
std::string format_summary(const RunSummary& summary);
