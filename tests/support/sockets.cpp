// The two sides of sockets.h.
#include "support/sockets.h"

#if defined(_WIN32)
#include <winsock2.h>
// after winsock2.h
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <climits>
#include <thread>

namespace testsupport::sockets {

namespace {

#if defined(_WIN32)
using Length = int;
// Winsock wants starting once per process before its first call.
bool started() {
  static const bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}
int chunk(std::size_t size) { return static_cast<int>(size < INT_MAX ? size : INT_MAX); }
#else
using Length = socklen_t;
bool started() { return true; }
#endif

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<unsigned short>(port));
  return address;
}

}  // namespace

Socket listen_loopback(int& port, int backlog) {
  port = 0;
  if (!started()) return kNoSocket;
  const Socket listener = static_cast<Socket>(::socket(AF_INET, SOCK_STREAM, 0));
  if (listener == kNoSocket) return kNoSocket;
#if !defined(_WIN32)
  // Windows lets a second listener take the port with this; there an ephemeral port is never
  // held up by earlier connections anyway.
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  sockaddr_in address = loopback(0);
  Length length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, backlog) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close_socket(listener);
    return kNoSocket;
  }
  port = ntohs(address.sin_port);
  return listener;
}

Socket accept_connection(Socket listener) {
  const Socket s = static_cast<Socket>(::accept(listener, nullptr, nullptr));
  return s == kNoSocket ? kNoSocket : s;
}

Socket connect_loopback(int port) {
  if (!started()) return kNoSocket;
  const Socket s = static_cast<Socket>(::socket(AF_INET, SOCK_STREAM, 0));
  if (s == kNoSocket) return kNoSocket;
  sockaddr_in address = loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close_socket(s);
    return kNoSocket;
  }
  return s;
}

long send_some(Socket socket, const char* data, std::size_t size) {
#if defined(_WIN32)
  return ::send(socket, data, chunk(size), 0);
#else
  return static_cast<long>(::send(socket, data, size, MSG_NOSIGNAL));
#endif
}

long receive_some(Socket socket, char* buffer, std::size_t size) {
#if defined(_WIN32)
  return ::recv(socket, buffer, chunk(size), 0);
#else
  return static_cast<long>(::recv(socket, buffer, size, 0));
#endif
}

bool send_all(Socket socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const long n = send_some(socket, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool wait_readable(Socket socket, int ms) {
#if defined(_WIN32)
  WSAPOLLFD p{};
  p.fd = socket;
  p.events = POLLRDNORM;
  return WSAPoll(&p, 1, ms) > 0;
#else
  pollfd p{socket, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
#endif
}

bool wait_unless_closed(Socket socket, int ms) {
#if defined(_WIN32)
  // Winsock has no notice of a half close of its own: a readable socket whose next byte is the
  // end was closed. Bytes waiting before it would make the socket readable at once, again and
  // again; then the rest of the time passes without looking.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  WSAPOLLFD p{};
  p.fd = socket;
  p.events = POLLRDNORM;
  if (WSAPoll(&p, 1, ms) <= 0) return true;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
  char byte;
  if (::recv(socket, &byte, 1, MSG_PEEK) <= 0) return false;
  std::this_thread::sleep_until(end);
  return true;
#else
  pollfd p{socket, POLLRDHUP, 0};
  ::poll(&p, 1, ms);
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
#endif
}

void shutdown_both(Socket socket) {
#if defined(_WIN32)
  ::shutdown(socket, SD_BOTH);
#else
  ::shutdown(socket, SHUT_RDWR);
#endif
}

void close_socket(Socket socket) {
#if defined(_WIN32)
  ::closesocket(socket);
#else
  ::close(socket);
#endif
}

}  // namespace testsupport::sockets
