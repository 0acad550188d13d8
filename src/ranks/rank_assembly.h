#pragma once
// The sparse assembly shared by the ranks of a launcher (mpirun -np N). Rank 0 has read,
// checked and renumbered the mesh; it sends every other rank the piece of the mesh around its
// block of nodes, each of them assembles the columns of K of its block from it and keeps them
// for the solve (kept_solve.h: a solve of the plain reduction of K then hands the ranks only
// the free nodes and the right-hand side). Rank 0 meanwhile assembles the whole K, which it
// needs for the floating parts, the fallback direct solvers and the summary's K u; its own
// block is the front of it. Every rank's columns have the bits of rank 0's.
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <memory>
#include <utility>

#include "assembly.h"
#include "solver_team.h"

// Rank s of n_ranks owns the nodes node_block_start(n, n_ranks, s) to
// node_block_start(n, n_ranks, s + 1) - 1 of K's order.
int node_block_start(int n_nodes, int n_ranks, int s);

// On rank 0 of a launcher's team: CreateSparseMatrix of the mesh, on up to `threads` threads
// of this host less one for each other rank on it, while the other ranks assemble their
// shares. Throws TooManyMatrixEntries when K has more entries than it can index, and
// std::bad_alloc when a rank ran out of memory; every rank is then ready for the next command.
std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> assemble_on_team(
    const SolverTeam& team, const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
    int n_elements, const ReferenceTables& tables, int threads);

// The columns a rank other than rank 0 kept from the last assembly: the nodes first .. end - 1
// of a mesh of n_nodes, as an n_nodes x (end - first) matrix.
struct KeptColumns {
  int n_nodes = 0;
  int first = 0;
  int end = 0;
  Eigen::SparseMatrix<double> K;
};

// On the other ranks, after TeamCommand::Assemble: their share of one assemble_on_team. Returns
// the columns the rank keeps, or null after an assembly that failed.
std::unique_ptr<KeptColumns> assemble_share(const SolverTeam& team);
