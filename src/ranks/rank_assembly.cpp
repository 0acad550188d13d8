#include "rank_assembly.h"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "mpi_arrays.h"
#include "parallelism.h"
#include "solver_team.h"
#include "thread_parts.h"

namespace {

enum Tag : int { kPiece = 101, kNodes, kElements };

// What every rank is told, from rank 0.
struct Header {
  std::int64_t n_nodes = 0, x_cols = 0, t_cols = 0;
  std::int64_t table_rows[4] = {}, table_cols[4] = {};
};

// The part of the mesh a rank assembles from: the elements that have a node of its block, in
// the order of T, their nodes numbered from 1 within the window of nodes that they and the
// block use (with locality, a little more than the block), and the window's rows of X.
struct Piece {
  std::int64_t n_elements = 0;
  std::int64_t window_first = 0, window_end = 0;
};

// The node numbers travel as ints, half the size of T's doubles.
using NodeNumbers = Eigen::Matrix<int, Eigen::Dynamic, Eigen::Dynamic>;

struct MeshPiece {
  Piece sizes;
  Eigen::MatrixXd X;
  NodeNumbers T;
};

// The pieces of ranks 1 and up (rank 0 has the whole mesh), cut on up to `threads` threads:
// the elements are taken range by range, each range listing its elements for each rank, so
// that every list comes out in the order of T.
std::vector<MeshPiece> cut_mesh(const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n,
                                int n_elements, int n_ranks, int threads) {
  const Eigen::Index n_en = T.cols();
  const auto ranks = static_cast<std::size_t>(n_ranks);
  const int n_ranges =
      static_cast<int>(std::clamp<std::int64_t>(n_elements, 1, std::max(threads, 1)));
  std::vector<std::vector<std::vector<int>>> listed(static_cast<std::size_t>(n_ranges));
  for_parts(n_ranges, std::size_t(n_elements), [&](int r, std::size_t begin, std::size_t end) {
    std::vector<std::vector<int>>& lists = listed[std::size_t(r)];
    lists.resize(ranks);
    std::vector<int> owners;
    for (auto e = Eigen::Index(begin); e < Eigen::Index(end); ++e) {
      owners.clear();
      for (Eigen::Index i = 0; i < n_en; ++i) {
        // The inverse of node_block_start: the last rank whose block starts at or before it.
        const auto m = static_cast<std::int64_t>(T(e, i) - 1.0);
        const int s = static_cast<int>(((m + 1) * n_ranks - 1) / n);
        if (std::find(owners.begin(), owners.end(), s) == owners.end()) owners.push_back(s);
      }
      for (const int s : owners) lists[std::size_t(s)].push_back(static_cast<int>(e));
    }
  });
  // The sizes first, and the pieces' arrays taken by this thread: memory that the threads take
  // and this one frees stays with the threads' heaps, out of reach of the later phases.
  std::vector<MeshPiece> pieces(ranks);
  const int part_threads = std::min(threads, n_ranks);
  for_parts(part_threads, ranks, [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t s = std::max<std::size_t>(begin, 1); s < end; ++s) {
      std::int64_t lo = node_block_start(n, n_ranks, int(s));
      std::int64_t hi = node_block_start(n, n_ranks, int(s) + 1);
      std::int64_t count = 0;
      for (const auto& lists : listed) {
        count += std::int64_t(lists[s].size());
        for (const int e : lists[s])
          for (Eigen::Index i = 0; i < n_en; ++i) {
            const auto m = static_cast<std::int64_t>(T(e, i) - 1.0);
            lo = std::min(lo, m);
            hi = std::max(hi, m + 1);
          }
      }
      pieces[s].sizes = {count, lo, hi};
    }
  });
  for (std::size_t s = 1; s < ranks; ++s) {
    pieces[s].T.resize(pieces[s].sizes.n_elements, n_en);
    pieces[s].X.resize(pieces[s].sizes.window_end - pieces[s].sizes.window_first, X.cols());
  }
  for_parts(part_threads, ranks, [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t s = std::max<std::size_t>(begin, 1); s < end; ++s) {
      MeshPiece& piece = pieces[s];
      const std::int64_t lo = piece.sizes.window_first;
      Eigen::Index row = 0;
      for (const auto& lists : listed)
        for (const int e : lists[s]) {
          for (Eigen::Index i = 0; i < n_en; ++i)
            piece.T(row, i) = static_cast<int>(T(e, i) - 1.0 - double(lo)) + 1;
          ++row;
        }
      piece.X = X.middleRows(lo, piece.X.rows());
    }
  });
  return pieces;
}

// A rank's word on its share: the number of entries of its columns, or one of these.
constexpr std::int64_t kTooManyEntries = -1;
constexpr std::int64_t kOutOfMemory = -2;

// Rank 0's verdict on the shares.
enum Verdict : int { kGathered = 0, kTooMany = 1, kNoMemory = 2 };

// This rank's part of the assembly.
struct Share {
  int first = 0, end = 0;  // its nodes
  Eigen::SparseMatrix<double> K;
  std::int64_t word = 0;
};

// The ranks on this host, which share its cores. Collective on the team.
int ranks_on_host(const SolverTeam& team) {
  MPI_Comm host;
  MPI_Comm_split_type(team.team, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &host);
  int on_host = 1;
  MPI_Comm_size(host, &on_host);
  MPI_Comm_free(&host);
  return on_host;
}

// The columns of this rank's nodes, from its piece of the mesh, or the word that it has none.
// The host's cores are split among the ranks on it, and a thread gets ten thousand nodes or
// more, as in the run's other phases.
void assemble_own(const SolverTeam& team, const Eigen::MatrixXd& X, const Eigen::MatrixXd& T,
                  const Piece& piece, int n,
                  const ReferenceTables& tables, int threads, int on_host, Share& share) {
  int s = 0;
  MPI_Comm_rank(team.team, &s);
  share.first = node_block_start(n, team.n_solvers, s);
  share.end = node_block_start(n, team.n_solvers, s + 1);
  const int own_threads =
      std::clamp((share.end - share.first) / 10000, 1, std::max(1, threads / on_host));
  const auto window_first = static_cast<int>(piece.window_first);
  try {
    auto columns = CreateSparseColumns(
        X, T, static_cast<int>(X.rows()), static_cast<int>(T.rows()),
        tables, share.first - window_first, share.end - window_first, own_threads);
    share.K.swap(columns.second);
    // The rows, numbered within the window, in K's numbering.
    share.K.conservativeResize(n, share.K.cols());
    int* const row = share.K.innerIndexPtr();
    for (Eigen::Index k = 0; k < share.K.nonZeros(); ++k) row[k] += window_first;
    share.word = share.K.nonZeros();
  } catch (const TooManyMatrixEntries&) {
    share.word = kTooManyEntries;
  } catch (const std::bad_alloc&) {
    share.word = kOutOfMemory;
  }
}

// Every rank's word to rank 0, and rank 0's verdict back.
int gather_words(const SolverTeam& team, std::int64_t word, std::vector<std::int64_t>& words) {
  words.assign(static_cast<std::size_t>(team.n_solvers), 0);
  // The other ranks wait for rank 0 asleep, leaving their cores to its threads.
  const auto wait = [&](MPI_Request& request) {
    if (team.on_root)
      MPI_Wait(&request, MPI_STATUS_IGNORE);
    else
      wait_idle(1, &request);
  };
  MPI_Request request;
  MPI_Igather(&word, 1, MPI_INT64_T, words.data(), 1, MPI_INT64_T, 0, team.team, &request);
  wait(request);
  int verdict = kGathered;
  if (team.on_root) {
    std::int64_t total = 0;
    for (const std::int64_t w : words) {
      if (w == kOutOfMemory) verdict = kNoMemory;
      if (verdict == kGathered && (w == kTooManyEntries || (total += w) > INT_MAX))
        verdict = kTooMany;
    }
  }
  MPI_Ibcast(&verdict, 1, MPI_INT, 0, team.team, &request);
  wait(request);
  return verdict;
}

}  // namespace

int node_block_start(int n_nodes, int n_ranks, int s) {
  return static_cast<int>(part_begin(std::size_t(n_nodes), n_ranks, s));
}

std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> assemble_on_team(
    const SolverTeam& team, const Eigen::MatrixXd& X, const Eigen::MatrixXd& T, int n_mesh_nodes,
    int n_elements, const ReferenceTables& tables, int threads) {
  const int n = n_mesh_nodes;
  const int n_ranks = team.n_solvers;
  send_command(team, TeamCommand::Assemble);
  Header header;
  header.n_nodes = n;
  header.x_cols = X.cols();
  header.t_cols = T.cols();
  const Eigen::MatrixXd* const table[4] = {&tables.gauss_weights, &tables.gauss_coords, &tables.N,
                                           &tables.dN};
  for (int k = 0; k < 4; ++k) {
    header.table_rows[k] = table[k]->rows();
    header.table_cols[k] = table[k]->cols();
  }
  MPI_Bcast(&header, sizeof header, MPI_BYTE, 0, team.team);
  const int on_host = ranks_on_host(team);
  // MPI reads what rank 0 sends and never writes it.
  for (const Eigen::MatrixXd* M : table)
    broadcast(const_cast<double*>(M->data()), M->size(), team.team);

  // Each rank's piece goes out while rank 0 assembles the whole K, leaving a core to each
  // other rank on its host. Gathering the ranks' columns instead took as long on one host
  // and would carry K over the network between hosts: linear triangles have 84 bytes of K
  // per node, and 40 of the mesh's pieces (docs/mpirun.md).
  std::vector<MeshPiece> pieces = cut_mesh(X, T, n, n_elements, n_ranks, threads);
  std::vector<MPI_Request> requests;
  for (int s = 1; s < n_ranks; ++s) {
    MeshPiece& piece = pieces[std::size_t(s)];
    requests.emplace_back();
    MPI_Isend(&piece.sizes, sizeof piece.sizes, MPI_BYTE, s, kPiece, team.team, &requests.back());
    post_sends(piece.X.data(), piece.X.size(), s, kNodes, team.team, requests);
    post_sends(piece.T.data(), piece.T.size(), s, kElements, team.team, requests);
  }
  std::pair<Eigen::VectorXd, Eigen::SparseMatrix<double>> system;
  std::int64_t word = 0;
  try {
    auto whole = CreateSparseMatrix(X, T, n, n_elements, tables,
                                    std::max(1, threads - (on_host - 1)));
    system.first.swap(whole.first);
    system.second.swap(whole.second);
  } catch (const TooManyMatrixEntries&) {
    word = kTooManyEntries;
  }
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  pieces = {};
  std::vector<std::int64_t> words;
  const int verdict = gather_words(team, word, words);
  if (verdict == kNoMemory) throw std::bad_alloc();
  if (verdict == kTooMany) throw TooManyMatrixEntries(tables.elements_file);
  return system;
}

std::unique_ptr<KeptColumns> assemble_share(const SolverTeam& team) {
  Header header;
  MPI_Bcast(&header, sizeof header, MPI_BYTE, 0, team.team);
  const int n = static_cast<int>(header.n_nodes);
  const int on_host = ranks_on_host(team);
  Share own;
  {
    Eigen::MatrixXd table[4];
    for (int k = 0; k < 4; ++k) {
      table[k].resize(header.table_rows[k], header.table_cols[k]);
      broadcast(table[k].data(), table[k].size(), team.team);
    }
    MeshPiece piece;
    MPI_Request request;
    MPI_Irecv(&piece.sizes, sizeof piece.sizes, MPI_BYTE, 0, kPiece, team.team, &request);
    wait_idle(1, &request);
    piece.X.resize(piece.sizes.window_end - piece.sizes.window_first, header.x_cols);
    piece.T.resize(piece.sizes.n_elements, header.t_cols);
    std::vector<MPI_Request> requests;
    post_receives(piece.X.data(), piece.X.size(), 0, kNodes, team.team, requests);
    post_receives(piece.T.data(), piece.T.size(), 0, kElements, team.team, requests);
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
    const Eigen::MatrixXd T = piece.T.cast<double>();
    piece.T = NodeNumbers();
    const ReferenceTables tables{table[0], table[1], table[2], table[3]};
    assemble_own(team, piece.X, T, piece.sizes, n, tables, usable_cores(), on_host, own);
  }
  std::vector<std::int64_t> words;
  if (gather_words(team, own.word, words) != kGathered) return nullptr;
  auto kept = std::make_unique<KeptColumns>();
  kept->n_nodes = n;
  kept->first = own.first;
  kept->end = own.end;
  kept->K.swap(own.K);
  return kept;
}
