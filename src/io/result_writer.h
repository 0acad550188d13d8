#pragma once
// The result file of paraview_writer in two steps, so that the part that depends on the mesh
// alone is written while the solution is being computed.
#include <Eigen/Dense>
#include <iostream>
#include <memory>
#include <string>

#include "vtk_layout.h"

class ResultWriter {
 public:
  // Starts formatting the mesh part on a thread of its own, into an unnamed AtomicFile beside
  // the result (a run that ends before finish() leaves nothing behind, and the earlier result
  // as it was), and flushes it to disk. X and T must stay as they are until finish() or the
  // destructor. Where the file system has no unnamed files, or no thread can be started,
  // finish() does all the work. Reports nothing: finish() does.
  ResultWriter(const std::string& element_kind, int n_elements, const Eigen::MatrixXd& X,
               const MeshCells& T, const std::string& file_name = "MyParaviewFile.vtk");
  // Unfinished: the thread is stopped and the file removed.
  ~ResultWriter();
  ResultWriter(const ResultWriter&) = delete;
  ResultWriter& operator=(const ResultWriter&) = delete;

  // Adds the values and puts the file in place: the bytes, the console line and the
  // InputError of paraview_writer with the same arguments. Called once.
  void finish(const Eigen::VectorXd& u, std::ostream& console = std::cout, int threads = 1,
              const CellData& cells = CellData());

 private:
  struct State;
  std::unique_ptr<State> state_;
};
