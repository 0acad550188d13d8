#pragma once
// Processes beside this one that can take on the large sparse work of a run: the solving ranks
// (ranks layer), which implement this interface. The solvers call them through it and know
// nothing of how they are started or reached.
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <utility>

#include "assembly.h"
#include "hypre_solve.h"

class TeamWork {
 public:
  virtual ~TeamWork() = default;

  // The sparse f and K of the mesh (CreateSparseMatrix's), assembled together with the other
  // processes, each of which keeps its columns of K for a later amg_cg of its plain reduction
  // (KeptReduction). False, with `system` untouched, when they do not share the assembly.
  // Throws what CreateSparseMatrix throws, and std::bad_alloc when another process ran out.
  virtual bool assemble(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
                        int n_elements, const ReferenceTables& tables, int threads,
                        std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>>& system) = 0;

  // amg_cg of A x = b on the processes, the iteration count in `iterations`; false, with x
  // untouched, when this system is solved in this process.
  virtual bool amg_cg(Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x,
                      const AmgOptions& options, const KeptReduction& kept, int& iterations) = 0;
};
