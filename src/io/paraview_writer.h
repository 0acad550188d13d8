#pragma once
#include <Eigen/Dense>
#include <iostream>
#include <memory>
#include <string>

// Writes the mesh and the nodal field u as the legacy VTK file `file_name` ("MyParaviewFile.vtk"
// in the working directory by default), through a temporary file beside it, renamed when
// complete. The points and the values are each declared float, or double if a non-zero
// magnitude lies outside float's normal range. Writes "Paraview_writer" to `console` when
// done; returns false after one "Error" line there if it cannot, leaving an earlier result
// file as it was. The text is formatted on up to `threads` threads; it is the same for any
// number.
bool paraview_writer(const std::string& element_kind, int n_elements, const Eigen::MatrixXd& X,
                     const Eigen::MatrixXd& T, const Eigen::VectorXd& u,
                     std::ostream& console = std::cout, int threads = 1,
                     const std::string& file_name = "MyParaviewFile.vtk");

// The reason a result cannot take the place of what has its name, or "": the rename that puts
// the result in place would replace a named pipe, a socket or a device (as root, /dev/null)
// with a regular file. A regular file or a symbolic link is replaced; a folder fails the rename.
std::string special_result_target(const std::string& file_name);

// The same file in two steps, so that the part that depends on the mesh alone is written while
// the solution is being computed. The constructor starts formatting that part on a thread of
// its own, into a file beside the result that has no name yet (a run that ends before finish()
// leaves nothing behind, and the earlier result as it was), and flushes it to disk. X and T
// must stay as they are until finish() or the destructor. Where the file system has no unnamed
// files, finish() does all the work.
class ResultWriter {
 public:
  ResultWriter(const std::string& element_kind, int n_elements, const Eigen::MatrixXd& X,
               const Eigen::MatrixXd& T, const std::string& file_name = "MyParaviewFile.vtk");
  // Unfinished: the thread is stopped and the file removed.
  ~ResultWriter();
  ResultWriter(const ResultWriter&) = delete;
  ResultWriter& operator=(const ResultWriter&) = delete;

  // Adds the values and puts the file in place: the bytes, the console lines and the outcome
  // of paraview_writer with the same arguments. Called once.
  bool finish(const Eigen::VectorXd& u, std::ostream& console = std::cout, int threads = 1);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
