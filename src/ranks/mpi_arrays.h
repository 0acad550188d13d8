/*
 * Cuts a long array into messages of at most kMpiPiece elements, in order from the front; sender
 * and receiver must pass the same count and type so that their pieces match.
 */
#pragma once
// Arrays of any length between MPI ranks. MPI counts are ints: long arrays go in pieces.
#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// 2^28 elements fit an int count with room to spare.
constexpr std::int64_t kMpiPiece = std::int64_t{1} << 28;

// With no general definition, a type other than int or double fails to link.
template <typename T>
MPI_Datatype mpi_type();
template <>
inline MPI_Datatype mpi_type<int>() {
  return MPI_INT;
}
template <>
inline MPI_Datatype mpi_type<double>() {
  return MPI_DOUBLE;
}

template <typename T>
void post_sends(const T* data, std::int64_t count, int dest, int tag, MPI_Comm comm,
                std::vector<MPI_Request>& requests) {
  // A count of 2^28 + 5 gives two messages, of 2^28 and 5 elements; zero gives none. The data must
  // stay unchanged until the caller has waited on the requests.
  for (std::int64_t done = 0; done < count; done += kMpiPiece) {
    requests.emplace_back();
    MPI_Isend(data + done, static_cast<int>(std::min(kMpiPiece, count - done)), mpi_type<T>(),
              dest, tag, comm, &requests.back());
  }
}

template <typename T>
void post_receives(T* data, std::int64_t count, int source, int tag, MPI_Comm comm,
                   std::vector<MPI_Request>& requests) {
  for (std::int64_t done = 0; done < count; done += kMpiPiece) {
    requests.emplace_back();
    MPI_Irecv(data + done, static_cast<int>(std::min(kMpiPiece, count - done)), mpi_type<T>(),
              source, tag, comm, &requests.back());
  }
}

template <typename T>
void receive(T* data, std::int64_t count, int source, int tag, MPI_Comm comm) {
  std::vector<MPI_Request> requests;
  post_receives(data, count, source, tag, comm, requests);
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
}

// From rank 0 of comm.
template <typename T>
void broadcast(T* data, std::int64_t count, MPI_Comm comm) {
  for (std::int64_t done = 0; done < count; done += kMpiPiece)
    MPI_Bcast(data + done, static_cast<int>(std::min(kMpiPiece, count - done)), mpi_type<T>(), 0,
              comm);
}
