// HTTPS: a server whose certificate nobody vouches for is refused; certificate checks stay on.
//
// The server is the openssl tool's test server (OSTREL_OPENSSL_PROGRAM), run beside the test as a
// Linux program (support/native_program.h, which also ends it), in a fresh directory with a
// throwaway self-signed certificate for 127.0.0.1 that the same tool makes there first. It serves
// the files of that directory and names each one it sends on its output ("FILE:cert.pem"). A
// client that refuses the certificate never asks for one. (Finishing the handshake is no sign of
// a request: some TLS stacks, Wine's among them, finish it and look at the certificate after.)
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "services/network_fixture.h"
#include "support/native_program.h"
#include "support/temp_dir.h"

using testsupport::NetworkFixture;
namespace fs = std::filesystem;

namespace {

class Https : public NetworkFixture {
 protected:
  void SetUp() override {
    NetworkFixture::SetUp();
    const std::string openssl = OSTREL_OPENSSL_PROGRAM;
    server.emplace(openssl + " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem" +
                       " -out cert.pem -days 1 -subj /CN=127.0.0.1 && exec " + openssl +
                       " s_server -accept 127.0.0.1:0 -cert cert.pem -key key.pem -WWW",
                   dir.path());
    ASSERT_TRUE(server->started());
    // "ACCEPT 127.0.0.1:PORT" once it listens.
    const std::string accepting = "ACCEPT 127.0.0.1:";
    ASSERT_TRUE(server->wait_for_line(accepting)) << server->text();
    std::string port;
    for (const auto& line : server->lines())
      if (line.rfind(accepting, 0) == 0) port = line.substr(accepting.size());
    eval("globalThis.url = 'https://127.0.0.1:" + port + "/cert.pem'; globalThis.dir = '" +
         dir.path().generic_string() + "'");
  }
  void TearDown() override { server.reset(); }  // the server is ended

  // Requests that were answered.
  std::size_t served() const { return server->count("FILE:"); }

  testsupport::TempDir dir;
  std::optional<testsupport::NativeProgram> server;
};

}  // namespace

TEST_F(Https, AnUntrustedCertificateIsRefused) {
  start("fetch", "fetch(url)");
  EXPECT_EQ(outcome("fetch"), "rejected: WinHttpSendRequest failed");
  EXPECT_EQ(eval("try { fetchSync(url); 'no throw' } catch (e) { e.message }"), "WinHttpSendRequest failed");
  EXPECT_EQ(eval("downloadFileSync(url, dir + '/secret.txt').error"), "WinHttpSendRequest failed");
  EXPECT_FALSE(fs::exists(dir.path() / "secret.txt"));
  EXPECT_EQ(served(), 0u) << server->text();
}
