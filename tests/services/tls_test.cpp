// HTTPS: a server whose certificate nobody vouches for is refused; certificate checks stay on.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>

#include "services/local_servers.h"
#include "services/network_fixture.h"

using testsupport::NetworkFixture;
namespace fs = std::filesystem;

namespace {

// A throwaway self-signed certificate for 127.0.0.1, made for this test run only.
void make_self_signed(const fs::path& cert_path, const fs::path& key_path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  std::FILE* f = std::fopen(cert_path.c_str(), "wb");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen(key_path.c_str(), "wb");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
}

class Https : public NetworkFixture {
 protected:
  void SetUp() override {
    NetworkFixture::SetUp();
    make_self_signed(dir.path() / "cert.pem", dir.path() / "key.pem");
    server.emplace((dir.path() / "cert.pem").c_str(), (dir.path() / "key.pem").c_str());
    server->set_scheme("https");
    server->server.Get("/", [this](const httplib::Request&, httplib::Response& r) {
      ++served;
      r.set_content("secret", "text/plain");
    });
    server->start();
    eval("globalThis.url = '" + server->url("/") + "'; globalThis.dir = '" + dir.path().string() + "'");
  }
  void TearDown() override { server.reset(); }

  testsupport::TempDir dir;
  std::optional<testsupport::BasicLocalServer<httplib::SSLServer>> server;
  std::atomic<int> served{0};
};

}  // namespace

TEST_F(Https, AnUntrustedCertificateIsRefused) {
  ASSERT_TRUE(server->server.is_valid());
  start("fetch", "fetch(url)");
  EXPECT_EQ(outcome("fetch"), "rejected: WinHttpSendRequest failed");
  EXPECT_EQ(eval("try { fetchSync(url); 'no throw' } catch (e) { e.message }"), "WinHttpSendRequest failed");
  EXPECT_EQ(eval("downloadFileSync(url, dir + '/secret.txt').error"), "WinHttpSendRequest failed");
  EXPECT_FALSE(fs::exists(dir.path() / "secret.txt"));
  EXPECT_EQ(served.load(), 0);
}
