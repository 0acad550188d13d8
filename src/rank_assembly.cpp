/*
 * Assembles the global matrix and load vector on a team of MPI ranks, each building the columns of
 * one contiguous block of nodes. Rank 0 runs assemble_on_team: it broadcasts the mesh and tables,
 * builds its own block, and receives the others' blocks straight into the final arrays. The other
 * ranks run assemble_share, whose collective calls must match rank 0's in order and size, or the
 * team hangs. Before any entries travel, gather_words settles whether every share succeeded and
 * the total fits. Afterwards each of the other ranks keeps its columns for kept_columns.
 */
#include "rank_assembly.h"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "parallelism.h"
#include "solver_ranks.h"
#include "thread_parts.h"

namespace {

// One tag an array, as all four travel between the same two ranks. Pieces of one array share a tag
// and rely on MPI's rule that such messages do not overtake each other.
enum Tag : int { kColumnStarts = 101, kRows, kValues, kLoads };

// MPI counts are ints: long arrays go in pieces.
constexpr std::int64_t kPiece = std::int64_t{1} << 28;

// Left undefined for other types, so that sending one fails at link time.
template <typename T>
MPI_Datatype mpi_type();
template <>
MPI_Datatype mpi_type<int>() {
  return MPI_INT;
}
template <>
MPI_Datatype mpi_type<double>() {
  return MPI_DOUBLE;
}

template <typename T>
void broadcast(T* data, std::int64_t count, MPI_Comm comm) {
  // 600,000,000 doubles go as two pieces of 268,435,456 and one of 63,129,088. An empty array
  // makes no call, on the root and the receivers alike, since both know the count.
  for (std::int64_t done = 0; done < count; done += kPiece)
    MPI_Bcast(data + done, static_cast<int>(std::min(kPiece, count - done)), mpi_type<T>(), 0,
              comm);
}

// Only starts the transfers: the data must stay in place and untouched until the caller has waited
// on the requests. Both sides cut at kPiece, so equal counts give matching messages.
template <typename T>
void post(bool send, T* data, std::int64_t count, int peer, int tag, MPI_Comm comm,
          std::vector<MPI_Request>& requests) {
  for (std::int64_t done = 0; done < count; done += kPiece) {
    requests.emplace_back();
    const int n = static_cast<int>(std::min(kPiece, count - done));
    if (send)
      MPI_Isend(data + done, n, mpi_type<T>(), peer, tag, comm, &requests.back());
    else
      MPI_Irecv(data + done, n, mpi_type<T>(), peer, tag, comm, &requests.back());
  }
}

// The sizes of what is broadcast, from rank 0.
struct Header {
  // Sent as raw bytes, so all ranks must run a build with the same layout.
  std::int64_t n_nodes = 0, n_elements = 0, x_cols = 0, t_cols = 0;
  std::int64_t table_rows[4] = {}, table_cols[4] = {};
};

// A rank's word on its share: the number of entries of its columns, or one of these.
constexpr std::int64_t kTooManyEntries = -1;
// Both are negative, so they cannot be mistaken for a number of entries.
constexpr std::int64_t kOutOfMemory = -2;

// Rank 0's verdict on the shares.
enum Verdict : int { kGathered = 0, kTooMany = 1, kNoMemory = 2 };

// Set only by assemble_share, and null after an assembly that failed.
std::unique_ptr<KeptColumns> kept;

// This rank's part of the assembly.
struct Share {
  int first = 0, end = 0;  // its nodes
  Eigen::VectorXd f;
  Eigen::SparseMatrix<double> K;
  std::int64_t word = 0;
};

// The threads of a share: the host's cores are split among the ranks on it, and a thread gets
// ten thousand nodes or more, as in the run's other phases.
int share_threads(const SolverTeam& team, int n_block, int threads) {
  // Splitting the communicator is collective, so every rank of the team has to come through here.
  // With 64 threads and 4 ranks on the host, 250,000 nodes get min(25, 16) = 16 threads, 50,000
  // get 5 and 3,000 get 1.
  MPI_Comm host;
  MPI_Comm_split_type(team.team, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &host);
  int on_host = 1;
  MPI_Comm_size(host, &on_host);
  MPI_Comm_free(&host);
  return std::clamp(n_block / 10000, 1, std::max(1, threads / on_host));
}

// The columns of this rank's nodes, or the word that it has none.
void assemble_own(const SolverTeam& team, const Eigen::MatrixXd& X, const Eigen::MatrixXd& T,
                  int n, int n_elements, const ReferenceTables& tables, int threads,
                  Share& share) {
  int s = 0;
  MPI_Comm_rank(team.team, &s);
  share.first = node_block_start(n, team.n_solvers, s);
  share.end = node_block_start(n, team.n_solvers, s + 1);
  const int own_threads = share_threads(team, share.end - share.first, threads);
  // A failure becomes a word instead of leaving this function. A rank that left here would never
  // reach the gather, and the others would wait for it forever.
  try {
    auto columns =
        CreateSparseColumns(X, T, n, n_elements, tables, share.first, share.end, own_threads);
    share.K.swap(columns.second);
    share.f.swap(columns.first);
    share.word = share.K.nonZeros();
  } catch (const std::length_error&) {
    share.word = kTooManyEntries;
  } catch (const std::bad_alloc&) {
    share.word = kOutOfMemory;
  }
}

// Every rank's word to rank 0, and rank 0's verdict back.
int gather_words(const SolverTeam& team, std::int64_t word, std::vector<std::int64_t>& words) {
  words.assign(static_cast<std::size_t>(team.n_solvers), 0);
  MPI_Gather(&word, 1, MPI_INT64_T, words.data(), 1, MPI_INT64_T, 0, team.team);
  int verdict = kGathered;
  if (team.on_root) {
    std::int64_t total = 0;
    for (const std::int64_t w : words) {
      // Lack of memory outranks too many entries, whichever rank reports it. The sum is 64-bit and
      // held to INT_MAX because the matrix's indices are ints: two shares of 1.5e9 entries fit
      // singly but not together.
      if (w == kOutOfMemory) verdict = kNoMemory;
      if (verdict == kGathered && (w == kTooManyEntries || (total += w) > INT_MAX))
        verdict = kTooMany;
    }
  }
  MPI_Bcast(&verdict, 1, MPI_INT, 0, team.team);
  return verdict;
}

}  // namespace

// A block ends where the next one starts, so sender and receiver work out the same bounds without
// exchanging them.
int node_block_start(int n_nodes, int n_ranks, int s) {
  return static_cast<int>(part_begin(std::size_t(n_nodes), n_ranks, s));
}

const KeptColumns* kept_columns() { return kept.get(); }

std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> assemble_on_team(
    const SolverTeam& team, const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
    int n_elements, const ReferenceTables& tables, int threads) {
  const int n = n_mesh_nodes;
  // Goes out before the first broadcast, whose other end is in assemble_share.
  send_command(team, TeamCommand::Assemble);
  Header header;
  header.n_nodes = n;
  header.n_elements = n_elements;
  header.x_cols = X.cols();
  header.t_cols = T.cols();
  const Eigen::MatrixXd* const table[4] = {&tables.gauss_weights, &tables.gauss_coords, &tables.N,
                                           &tables.dN};
  for (int k = 0; k < 4; ++k) {
    header.table_rows[k] = table[k]->rows();
    header.table_cols[k] = table[k]->cols();
  }
  MPI_Bcast(&header, sizeof header, MPI_BYTE, 0, team.team);
  // The rows that are assembled, stored without gaps. MPI reads them and never writes them.
  const Eigen::MatrixXd X_used = X.rows() == n ? Eigen::MatrixXd() : Eigen::MatrixXd(X.topRows(n));
  // A copy is made only when there are spare rows, which would lie between the columns in
  // column-major storage. Otherwise this stays empty and the original is sent.
  const Eigen::MatrixXd T_used =
      T.rows() == n_elements ? Eigen::MatrixXd() : Eigen::MatrixXd(T.topRows(n_elements));
  const Eigen::MatrixXd& X_sent = X.rows() == n ? X : X_used;
  const Eigen::MatrixXd& T_sent = T.rows() == n_elements ? T : T_used;
  broadcast(const_cast<double*>(X_sent.data()), X_sent.size(), team.team);
  broadcast(const_cast<double*>(T_sent.data()), T_sent.size(), team.team);
  for (const Eigen::MatrixXd* M : table)
    broadcast(const_cast<double*>(M->data()), M->size(), team.team);

  Share own;
  assemble_own(team, X_sent, T_sent, n, n_elements, tables, threads, own);
  std::vector<std::int64_t> words;
  const int verdict = gather_words(team, own.word, words);
  // Thrown only after the verdict has gone out, so the other ranks have left their assembly too
  // and none is stuck in a send.
  if (verdict == kNoMemory) throw std::bad_alloc();
  if (verdict == kTooMany) throw std::length_error("assemble_on_team: too many matrix entries");

  // The other ranks' columns go straight into place: first their column starts, from which
  // the places follow, then their entries.
  const int n_ranks = team.n_solvers;
  std::vector<std::vector<int>> starts(static_cast<std::size_t>(n_ranks));
  std::vector<MPI_Request> requests;
  for (int s = 1; s < n_ranks; ++s) {
    const int count = node_block_start(n, n_ranks, s + 1) - node_block_start(n, n_ranks, s);
    // One more than the block's columns, as the last start is the end of the last column.
    starts[s].resize(static_cast<std::size_t>(count) + 1);
    post(false, starts[s].data(), count + 1, s, kColumnStarts, team.team, requests);
  }
  // The starts must have arrived before the places of the entries can be computed from them.
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  requests.clear();
  std::vector<int>(own.K.outerIndexPtr(), own.K.outerIndexPtr() + own.K.cols() + 1).swap(starts[0]);

  std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> system;
  Eigen::VectorXd& f = system.first;
  Eigen::SparseMatrix<double>& K = system.second;
  f.resize(n);
  K.resize(n, n);
  int* const column_start = K.outerIndexPtr();
  column_start[0] = 0;
  for (int s = 0; s < n_ranks; ++s) {
    const int first = node_block_start(n, n_ranks, s);
    const std::vector<int>& local = starts[s];
    // Each rank counts its starts from 0, so column lengths are added up instead. With {0, 3, 5}
    // from rank 0 and {0, 4} from rank 1, the global starts are 0, 3, 5, 9.
    for (std::size_t k = 0; k + 1 < local.size(); ++k)
      column_start[first + int(k) + 1] = column_start[first + int(k)] + local[k + 1] - local[k];
  }
  // Has to come before the receives below, which write into the arrays that this call may move.
  K.resizeNonZeros(column_start[n]);
  for (int s = 1; s < n_ranks; ++s) {
    const int first = node_block_start(n, n_ranks, s);
    const int end = node_block_start(n, n_ranks, s + 1);
    // The block's entries start here and number words[s]. The blocks do not overlap, so all
    // receives can be open while rank 0 copies its own part.
    const int at = column_start[first];
    post(false, K.innerIndexPtr() + at, words[s], s, kRows, team.team, requests);
    post(false, K.valuePtr() + at, words[s], s, kValues, team.team, requests);
    post(false, f.data() + first, end - first, s, kLoads, team.team, requests);
  }
  // Rank 0's block is the first, so its entries and loads go to the front. The arrays are copied
  // as they stand, which needs a compressed matrix in each share.
  std::copy_n(own.K.innerIndexPtr(), own.K.nonZeros(), K.innerIndexPtr());
  std::copy_n(own.K.valuePtr(), own.K.nonZeros(), K.valuePtr());
  f.head(own.f.size()) = own.f;
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  return system;
}

void assemble_share(const SolverTeam& team) {
  // Dropped first, so that a failed assembly leaves no columns of an earlier system, and their
  // memory is free for the new ones.
  kept.reset();
  Header header;
  MPI_Bcast(&header, sizeof header, MPI_BYTE, 0, team.team);
  const int n = static_cast<int>(header.n_nodes);
  const int n_elements = static_cast<int>(header.n_elements);
  Share own;
  {
    // The mesh and tables live only in this block and are freed before the results are sent.
    Eigen::MatrixXd X(n, header.x_cols), T(n_elements, header.t_cols);
    broadcast(X.data(), X.size(), team.team);
    broadcast(T.data(), T.size(), team.team);
    Eigen::MatrixXd table[4];
    for (int k = 0; k < 4; ++k) {
      table[k].resize(header.table_rows[k], header.table_cols[k]);
      broadcast(table[k].data(), table[k].size(), team.team);
    }
    const ReferenceTables tables{table[0], table[1], table[2], table[3]};
    // Rank 0's thread count is not broadcast, so this rank starts from its own usable cores, which
    // share_threads then divides among the ranks on the host.
    assemble_own(team, X, T, n, n_elements, tables, usable_cores(), own);
  }
  std::vector<std::int64_t> words;
  // On a bad verdict rank 0 throws without posting receives, so nothing may be sent.
  if (gather_words(team, own.word, words) != kGathered) return;
  std::vector<MPI_Request> requests;
  // All four sends can start together: the tags let rank 0 take the column starts first and the
  // rest once it knows their places.
  post(true, own.K.outerIndexPtr(), own.K.cols() + 1, 0, kColumnStarts, team.team, requests);
  post(true, own.K.innerIndexPtr(), own.K.nonZeros(), 0, kRows, team.team, requests);
  post(true, own.K.valuePtr(), own.K.nonZeros(), 0, kValues, team.team, requests);
  post(true, own.f.data(), own.f.size(), 0, kLoads, team.team, requests);
  // Own's arrays are being read until this returns, so they can be handed over or freed only
  // afterwards.
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  kept = std::make_unique<KeptColumns>();
  kept->n_nodes = n;
  kept->first = own.first;
  kept->end = own.end;
  // Swapped, not copied, so the columns are never held twice. The loads are not kept.
  kept->K.swap(own.K);
}
