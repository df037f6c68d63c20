#pragma once
// TCP on 127.0.0.1 for the tests' own servers and clients: the few calls they make, over BSD
// sockets on Linux and Winsock on Windows (in sockets.cpp, so that no system header reaches the
// tests). Every call is blocking; a socket shut down by another thread wakes whoever waits on it.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace testsupport {

#if defined(_WIN32)
using Socket = std::uintptr_t;  // SOCKET
#else
using Socket = int;
#endif
inline constexpr Socket kNoSocket = static_cast<Socket>(-1);

namespace sockets {

// A socket listening on an ephemeral port of 127.0.0.1 (kNoSocket when none could be had); the
// port in `port`.
Socket listen_loopback(int& port, int backlog);
// The next connection; kNoSocket once the listener was shut down or closed.
Socket accept_connection(Socket listener);
// A connection to 127.0.0.1:port; kNoSocket when refused.
Socket connect_loopback(int port);

// Sends some of the bytes: how many, or 0 or less once the peer has gone (never a signal).
long send_some(Socket socket, const char* data, std::size_t size);
// Receives what has arrived (waiting for something): how many bytes, 0 at the end, less on error.
long receive_some(Socket socket, char* buffer, std::size_t size);
// Writes everything; false once the peer has gone.
bool send_all(Socket socket, std::string_view bytes);

// Waits at most `ms` milliseconds for a connection or bytes to take; whether one came.
bool wait_readable(Socket socket, int ms);

// Waits `ms` milliseconds; false once the peer has closed its end. Bytes the peer sends meanwhile
// are left unread. On Windows, a close is only seen while nothing unread is waiting before it.
bool wait_unless_closed(Socket socket, int ms);

// Ends both directions: a call blocked on the socket returns.
void shutdown_both(Socket socket);
void close_socket(Socket socket);

}  // namespace sockets
}  // namespace testsupport
