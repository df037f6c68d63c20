// Servers that break the protocol: each gives a documented outcome, memory stays bounded, and
// the engine keeps working afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "services/local_servers.h"
#include "services/network_fixture.h"
#include "support/process_memory.h"
#include "support/wine.h"

using testsupport::NetworkFixture;
using testsupport::RawServer;
using testsupport::Socket;
namespace fs = std::filesystem;

namespace {

// Writes `piece` over and over (at most `limit` bytes), until the client goes away.
void flood(Socket fd, const std::string& piece, std::size_t limit) {
  for (std::size_t sent = 0; sent < limit; sent += piece.size())
    if (!RawServer::send_all(fd, piece)) return;
}

struct Behaviour {
  const char* name;
  void (*reply)(Socket fd);
  const char* fetch;                // outcome of fetch(url).then(r => r.status + ':' + r.body.length)
  const char* download;             // error of downloadFileSync
  long max_growth_kib = 16 * 1024;  // peak memory above the level before the fetch
};

const Behaviour kBehaviours[] = {
    {"endless header lines",
     [](Socket fd) {
       RawServer::send_all(fd, "HTTP/1.1 200 OK\r\n");
       flood(fd, "X-Filler: " + std::string(100, 'f') + "\r\n", 64u << 20);
     },
     "rejected: WinHttpReceiveResponse failed", "WinHttpReceiveResponse failed"},
    {"one endless header line",
     [](Socket fd) {
       RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nX-Long: ");
       flood(fd, std::string(4096, 'l'), 64u << 20);
     },
     "rejected: WinHttpReceiveResponse failed", "WinHttpReceiveResponse failed"},
    {"no status line", [](Socket fd) { RawServer::send_all(fd, "garbage\r\n\r\n"); },
     "rejected: WinHttpReceiveResponse failed", "WinHttpReceiveResponse failed"},
    {"nothing at all", [](Socket) {}, "rejected: WinHttpReceiveResponse failed", "WinHttpReceiveResponse failed"},
    // A body that breaks off ends a whole response where it broke.
    {"invalid chunk size",
     [](Socket fd) {
       RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\nmore\r\n");
     },
     "resolved: 200:3", "WinHttpReadData failed"},
    {"huge declared length",
     [](Socket fd) {
       RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\n0123456789");
     },
     "resolved: 200:10", "WinHttpReadData failed"},
    {"body beyond 64 MiB",
     [](Socket fd) {
       RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n");
       flood(fd, std::string(65536, 'b'), 100u << 20);
     },
     "rejected: fetch exception: response body larger than 67108864 bytes", nullptr, 0},
};

// What Wine's WinHTTP does instead, where it cannot do what Windows does (the README lists these).
struct UnderWine {
  const char* name;
  const char* skip;  // why the case cannot run there at all
  const char* fetch;
  const char* download;  // "" when the download succeeds
};

const UnderWine kUnderWine[] = {
    {"endless header lines",
     "Wine reads a head over 64 KiB whole before it refuses it (about 800 MiB for this server's 64 MiB)", nullptr,
     nullptr},
    // Wine takes a head that the connection's end cut off for a complete one.
    {"one endless header line", nullptr, "resolved: 200:0", "Empty response body"},
    // Wine ends a chunked body at an invalid chunk size without an error.
    {"invalid chunk size", nullptr, "resolved: 200:3", ""},
};

const UnderWine* under_wine(const Behaviour& b) {
  if (!testsupport::under_wine()) return nullptr;
  for (const UnderWine& w : kUnderWine)
    if (std::string(w.name) == b.name) return &w;
  return nullptr;
}

class MisbehavingServers : public NetworkFixture, public ::testing::WithParamInterface<Behaviour> {
 protected:
  RawServer server{[](Socket fd, const std::string&) { GetParam().reply(fd); }};
  testsupport::TempDir dir;
};

}  // namespace

TEST_P(MisbehavingServers, GiveTheirDocumentedOutcomeAndTheEngineKeepsWorking) {
  const Behaviour& b = GetParam();
  const UnderWine* wine = under_wine(b);
  if (wine && wine->skip) GTEST_SKIP() << wine->skip;
  eval("globalThis.url = '" + server.url("/") + "'; globalThis.dir = '" + dir.path().generic_string() + "'");
  const testsupport::PeakGrowth peak;
  start("fetch", "fetch(url).then(r => r.status + ':' + r.body.length)");
  EXPECT_EQ(outcome("fetch", std::chrono::seconds(30)), wine ? wine->fetch : b.fetch);
  // However much the server sends, what is kept stays small (the 64 MiB body limit is its own case).
  if (b.max_growth_kib > 0) {
    EXPECT_LT(peak.kib(), b.max_growth_kib);
  }
  if (b.download) {
    const std::string failure = wine ? wine->download : b.download;
    EXPECT_EQ(eval("downloadFileSync(url, dir + '/f.bin').error"), failure);
    EXPECT_EQ(fs::is_empty(dir.path()), !failure.empty());  // a failed download leaves no file
  }
  start("stream",
        "fetch(url, {headers: {Accept: 'text/event-stream'}}).then(r => r.body.getReader().read())"
        ".then(x => 'read ' + x.done)");
  const std::string streamed = outcome("stream", std::chrono::seconds(30));
  EXPECT_TRUE(streamed.rfind("rejected: ", 0) == 0 || streamed.rfind("resolved: read", 0) == 0) << streamed;
  EXPECT_EQ(eval("1 + 1"), "2");
}

INSTANTIATE_TEST_SUITE_P(Network, MisbehavingServers, ::testing::ValuesIn(kBehaviours),
                         [](const ::testing::TestParamInfo<Behaviour>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });
