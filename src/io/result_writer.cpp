/*
 * Splits the writing between two threads: the constructor starts one that formats the mesh into
 * the unnamed file, and finish() joins it, checks the input, adds the values after the mesh and
 * commits. The file, the errno and the exception pass between the threads through State without a
 * lock, because the caller's side touches them only after the join; cancel alone is atomic, being
 * set while the writer may still run.
 */
#include "result_writer.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>

#include "atomic_file.h"
#include "element_kinds.h"
#include "input_error.h"
#include "paraview_writer.h"

struct ResultWriter::State {
  State(const std::string& element_kind, int n_elements, const Eigen::MatrixXd& X,
        const MeshCells& T, const std::string& file_name)
      : element_kind(element_kind),
        kind(find_element_kind(element_kind)),
        n_elements(n_elements),
        X(X),
        T(T),
        file_name(file_name) {}

  // On the writer's thread.
  void write_mesh() {
    // An exception leaving a thread's function would end the program, so it is kept in failure for
    // finish() to rethrow.
    try {
      file = AtomicFile::unnamed(file_name);
      if (!file) return;
      Output out(file->fd(), &cancel);
      write_mesh_part(out, *kind, n_elements, X, T, 1);
      out.flush();
      error = out.error();
    } catch (...) {  // out of memory
      failure = std::current_exception();
      return;
    }
    // To disk now, while the solve runs: the flush at the end then has the values alone.
    if (error == 0 && !cancel.load() && ::fdatasync(file->fd()) != 0) error = errno;
  }

  // The unnamed file goes with its descriptor.
  void discard() {
    if (thread.joinable()) thread.join();
    file.reset();
  }

  const std::string element_kind;
  const ElementKind* const kind;
  const int n_elements;
  const Eigen::MatrixXd& X;
  // A copy of the view, which may be a temporary made at the call; the node numbers stay the
  // caller's.
  const MeshCells T;
  const std::string file_name;
  std::thread thread;
  std::atomic<bool> cancel{false};
  std::unique_ptr<AtomicFile> file;  // null when there is none
  int error = 0;                     // the errno of a failed write
  std::exception_ptr failure;        // out of memory
};

ResultWriter::ResultWriter(const std::string& element_kind, int n_elements,
                           const Eigen::MatrixXd& X, const MeshCells& T,
                           const std::string& file_name)
    : state_(new State(element_kind, n_elements, X, T, file_name)) {
  State& s = *state_;
  // Such a mesh would be read out of bounds, so no thread starts; refusal() finds the same in
  // finish(), which throws.
  if (s.kind == nullptr || !mesh_fits(*s.kind, n_elements, X, T)) return;
  try {
    s.thread = std::thread([&s] { s.write_mesh(); });
  } catch (const std::system_error&) {  // no thread: finish() writes it all
  }
}

ResultWriter::~ResultWriter() {
  // Set before discard() joins, so that a writer still at work can skip its fdatasync.
  state_->cancel.store(true);
  state_->discard();
}

void ResultWriter::finish(const Eigen::VectorXd& u, std::ostream& console, int threads,
                          const CellData& cells) {
  State& s = *state_;
  if (s.thread.joinable()) s.thread.join();
  std::string refused = refusal(s.element_kind, s.kind, s.n_elements, s.X, s.T, u, cells);
  if (refused.empty()) refused = special_result_target(s.file_name);
  if (!refused.empty()) {
    s.discard();
    throw InputError("Error: cannot write " + s.file_name + ": " + refused);
  }
  if (s.failure) {
    s.discard();
    std::rethrow_exception(s.failure);
  }
  if (!s.file) {  // no unnamed file here: written the usual way
    paraview_writer(s.element_kind, s.n_elements, s.X, s.T, u, console, threads, s.file_name,
                    cells);
    return;
  }
  // Taken out of the state, so that the descriptor goes when finish() is left, by an exception
  // too.
  const std::unique_ptr<AtomicFile> file = std::move(s.file);
  int error = s.error;
  // After a failed mesh write the values are skipped and commit() gets that first errno.
  if (error == 0) {
    Output out(file->fd());
    write_point_values(out, s.X.rows(), u, threads);
    write_cell_values(out, cells, s.n_elements, threads);
    out.flush();
    error = out.error();
  }
  file->commit(error);
  console << "Paraview_writer" << std::endl;
}
