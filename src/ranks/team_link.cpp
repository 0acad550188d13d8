/*
 * Moves exact byte counts over a socket or between two processes' memory, looping because one
 * system call may transfer only part; after a false return the destination may be partly filled.
 */
#include "team_link.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

bool send_message(int socket, const void* data, std::size_t bytes) {
  const char* next = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t done = ::send(socket, next, bytes, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    next += done;
    bytes -= static_cast<std::size_t>(done);
  }
  return true;
}

bool receive_message(int socket, void* data, std::size_t bytes) {
  char* next = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t done = ::read(socket, next, bytes);
    if (done < 0 && errno == EINTR) continue;
    // Zero is the end of the stream: the peer closed before the whole message came.
    if (done <= 0) return false;
    next += done;
    bytes -= static_cast<std::size_t>(done);
  }
  return true;
}

bool copy_with(pid_t pid, void* local, std::uint64_t remote, std::size_t bytes, bool write) {
  char* here = static_cast<char*>(local);
  while (bytes > 0) {
    // Rebuilt on each pass from what is left: after 4096 of 10000 bytes, both sides start 4096
    // further on with 5904 to go.
    iovec mine{here, bytes};
    iovec theirs{reinterpret_cast<void*>(remote), bytes};
    const ssize_t done = write ? process_vm_writev(pid, &mine, 1, &theirs, 1, 0)
                               : process_vm_readv(pid, &mine, 1, &theirs, 1, 0);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    here += done;
    remote += static_cast<std::uint64_t>(done);
    bytes -= static_cast<std::size_t>(done);
  }
  return true;
}
