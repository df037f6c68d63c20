// The local server the network example mod talks to: 127.0.0.1, port 8787 unless given. It runs
// until it is terminated.
//   network_example_server [PORT]
#include <httplib.h>

#include <cstdio>
#include <cstdlib>

#include "routes.h"

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 8787;
  httplib::Server server;
  example::add_routes(server);
  std::printf("network example server on http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  if (!server.listen("127.0.0.1", port)) {
    std::fprintf(stderr, "network example server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  return 0;
}
