#pragma once
// What the network example mod talks to: a JSON status document, an event stream of three
// events, and a small file to download. Written for cpp-httplib's server (main.cpp); the tests serve
// the same routes from their own server, which takes the same calls.
#include <chrono>
#include <string>
#include <thread>

namespace example {

template <class Server>
void add_routes(Server& server) {
  server.Get("/api/status", [](const auto&, auto& r) {
    r.set_content(R"({"name": "Example realm", "version": "2.4.1", "players": 17, "motd": "Welcome back"})",
                  "application/json");
  });
  server.Get("/events", [](const auto&, auto& r) {
    r.set_chunked_content_provider("text/event-stream", [](std::size_t, auto& sink) {
      for (const char* event : {"data: match found\n\n", "data: loading map\n\n", "data: ready\n\n"}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (!sink.write(event, std::char_traits<char>::length(event))) return false;
      }
      sink.done();
      return true;
    });
  });
  server.Get("/files/notes.txt", [](const auto&, auto& r) {
    r.set_content("Patch notes\n- fetch, streams and downloads work\n", "text/plain");
  });
}

}  // namespace example
