// downloadFile and downloadFileSync against a real server on 127.0.0.1: the file appears only
// after a complete successful download; failures leave nothing new behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include "runtime/breaker.h"
#include "services/download.h"
#include "services/local_servers.h"
#include "services/network_fixture.h"

using testsupport::HttpRequest;
using testsupport::HttpResponse;
using testsupport::LocalServer;
using testsupport::NetworkFixture;
using testsupport::RawServer;
using testsupport::Script;
using testsupport::Socket;
namespace fs = std::filesystem;

namespace {

// Runs the script functions downloadFile and downloadFileSync against a local HTTP server and
// checks both the reported result and what is left on disk. The fixture registers the routes,
// starts the server and gives scripts the globals base and dir. Synchronous calls go through eval,
// while promises are begun with start under a name and read back with outcome under the same name.
// Many tests also look for the target's name plus ".download", the temporary file that must be
// gone afterwards. The last test calls the C++ function directly, without a script.
const std::string kHtml = "<html><body>Not here</body></html>";

// Binary mode keeps Windows from translating line ends. A file that cannot be opened reads as an
// empty string, just like an empty one, so absence has to be checked with fs::exists.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Downloads : public NetworkFixture {
 protected:
  // The base fixture is set up first because eval is used at the end, and the globals come after
  // the server has started.
  void SetUp() override {
    NetworkFixture::SetUp();
    auto& s = server.server;
    // The optional header is echoed into the body, which shows that the script's headers option
    // reached the server: 'h' turns the 9 bytes of "file body" into the 11 of "file body+h".
    s.Get("/file", [](const HttpRequest& q, HttpResponse& r) {
      r.set_content("file body" + (q.has_header("X-Extra") ? "+" + q.get_header_value("X-Extra") : std::string()),
                    "application/octet-stream");
    });
    s.Get("/missing", [](const HttpRequest&, HttpResponse& r) {
      r.status = 404;
      r.set_content(kHtml, "text/html");
    });
    s.Get("/empty", [](const HttpRequest&, HttpResponse& r) { r.set_content("", "text/plain"); });
    // Answers after 1.2 seconds of silence: fine under the default 30 s timeout, too slow for
    // a short one.
    s.Get("/slow", [](const HttpRequest&, HttpResponse& r) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      r.set_content("late", "text/plain");
    });
    server.start();
    // generic_string writes the path with '/', so on Windows no backslash ends up in the quoted
    // script text, where it would start an escape.
    eval("globalThis.base = '" + server.url("") + "'; globalThis.dir = '" + dir.path().generic_string() + "'");
  }

  fs::path at(const std::string& relative) const { return dir.path() / relative; }
  // The path as the scripts name it: the directory (with '/', which a script's text keeps as it
  // is on every system), then '/' and the file.
  std::string named(const std::string& relative) const { return dir.path().generic_string() + "/" + relative; }

  // googletest builds a new fixture object for each test, so server and directory objects are not
  // shared between tests.
  LocalServer server;
  testsupport::TempDir dir;
};

}  // namespace

TEST_F(Downloads, ASuccessfulDownloadWritesTheFileAndResolvesWithItsSize) {
  start("d", "downloadFile(base + '/file', dir + '/out.bin')");
  EXPECT_EQ(outcome("d"), "resolved: ok=true status=200 bytesWritten=9 path=" + named("out.bin") + " error=");
  EXPECT_EQ(slurp(at("out.bin")), "file body");
  EXPECT_FALSE(fs::exists(at("out.bin.download")));
  EXPECT_EQ(eval("describe(downloadFileSync(base + '/file', dir + '/sync.bin', {headers: {'X-Extra': 'h'}}))"),
            "ok=true status=200 bytesWritten=11 path=" + named("sync.bin") + " error=");
  EXPECT_EQ(slurp(at("sync.bin")), "file body+h");
  // The length counts the optional options argument as well, although only url and path are
  // required.
  EXPECT_EQ(eval("downloadFile.length + ',' + downloadFileSync.length"), "3,3");
}

TEST_F(Downloads, A404WithAnHtmlBodyLeavesNoFileAndAnEarlierFileUntouched) {
  testsupport::write_file(at("keep.html"), "earlier");
  start("d", "downloadFile(base + '/missing', dir + '/keep.html')");
  // bytesWritten counts the body that was received, 34 bytes here, even though the target is not
  // touched.
  EXPECT_EQ(outcome("d"), "resolved: ok=false status=404 bytesWritten=" + std::to_string(kHtml.size()) +
                              " path=" + named("keep.html") + " error=HTTP 404");
  EXPECT_EQ(slurp(at("keep.html")), "earlier");
  EXPECT_FALSE(fs::exists(at("keep.html.download")));
  // Same failure with no earlier file: nothing may appear under the target name.
  EXPECT_EQ(eval("downloadFileSync(base + '/missing', dir + '/new.html').error"), "HTTP 404");
  EXPECT_FALSE(fs::exists(at("new.html")));
}

TEST_F(Downloads, AnEmptyBodyIsAFailure) {
  // A 200 status alone is not success: with no body the result is ok=false and no file is made.
  EXPECT_EQ(eval("describe(downloadFileSync(base + '/empty', dir + '/empty.txt'))"),
            "ok=false status=200 bytesWritten=0 path=" + named("empty.txt") + " error=Empty response body");
  EXPECT_FALSE(fs::exists(at("empty.txt")));
  EXPECT_FALSE(fs::exists(at("empty.txt.download")));
}

TEST_F(Downloads, ALeftoverTemporaryFileIsRemovedFirst) {
  // The leftover is far longer than the 9-byte body, so writing over it without emptying it first
  // would leave a tail of 'x' in the result.
  testsupport::write_file(at("a.bin.download"), std::string(100000, 'x'));
  EXPECT_EQ(eval("downloadFileSync(base + '/file', dir + '/a.bin').ok"), "true");
  EXPECT_EQ(slurp(at("a.bin")), "file body");
  EXPECT_FALSE(fs::exists(at("a.bin.download")));
  testsupport::write_file(at("b.bin.download"), "stale");
  // The request fails before any response arrives, yet the stale temporary file has to be gone, so
  // the clean-up cannot depend on a body being received.
  EXPECT_EQ(eval("downloadFileSync('http://127.0.0.1:1/', dir + '/b.bin').error"), "WinHttpSendRequest failed");
  EXPECT_FALSE(fs::exists(at("b.bin.download")));
}

// A download replaces files only: a device, a pipe, or a link to one, stays as it is. A link to a
// file leads to that file, which is replaced while the link stays.
TEST_F(Downloads, WhatIsNotAFileIsNeverReplaced) {
  std::vector<std::string> targets;
#if defined(_WIN32)
  targets.push_back("NUL");
#else
  // Opening a pipe for writing normally waits for a reader, and there is none here. A download
  // that simply opened the target would hang, so it has to see what the path is first.
  ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
  fs::create_symlink(at("pipe"), at("pipe-link"));
  targets = {named("pipe"), named("pipe-link")};
  // A device node of our own, the same device as /dev/null (making one takes root, as CI runs).
  const bool device = geteuid() == 0 && mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  // Without root the node cannot be made, and the case is left out rather than failed.
  if (device) targets.push_back(named("null"));
#endif
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    EXPECT_EQ(eval("downloadFileSync(base + '/file', '" + target + "').error"), "Failed to open output file");
    // The target's path doubles as the promise's name, which keeps the results of the loop's
    // rounds apart.
    start(target, "downloadFile(base + '/file', '" + target + "').then(r => r.ok + ' ' + r.error)");
    EXPECT_EQ(outcome(target), "resolved: false Failed to open output file");
  }
#if !defined(_WIN32)
  // The error text alone would not prove much: a rename over the target would have turned the pipe
  // or the link into a regular file.
  EXPECT_TRUE(fs::is_fifo(at("pipe")));
  EXPECT_TRUE(fs::is_symlink(at("pipe-link")));
  if (device) {
    EXPECT_TRUE(fs::is_character_file(at("null")));
  }
  testsupport::write_file(at("file.txt"), "earlier");
  fs::create_symlink(at("file.txt"), at("file-link"));
  // The new content must land in file.txt itself. Renaming onto the link's own path would replace
  // the link and leave file.txt with "earlier".
  EXPECT_EQ(eval("downloadFileSync(base + '/file', dir + '/file-link').ok"), "true");
  EXPECT_TRUE(fs::is_symlink(at("file-link")));
  EXPECT_EQ(slurp(at("file.txt")), "file body");
#endif
  // A refused target must not leave a temporary file beside it either; extension() yields the last
  // suffix, so pipe.download would be caught.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_NE(entry.path().extension(), ".download") << entry.path();
}

TEST_F(Downloads, MissingDirectoriesThreeLevelsDeepAreCreated) {
  start("d", "downloadFile(base + '/file', dir + '/one/two/three/file.bin').then(r => r.ok)");
  EXPECT_EQ(outcome("d"), "resolved: true");
  EXPECT_EQ(slurp(at("one/two/three/file.bin")), "file body");
  // A file where a directory should be cannot be got round.
  testsupport::write_file(at("blocker"), "x");
  // blocker is a regular file, so no directory can be made below it, and the failure has its own
  // message, distinct from that of a target that cannot be opened.
  EXPECT_EQ(eval("downloadFileSync(base + '/file', dir + '/blocker/sub/f.bin').error"),
            "Failed to create output directory");
}

TEST_F(Downloads, TimeoutsThatAreNotPositiveIntegersKeepTheDefault) {
  // /slow is silent for 1.2 s: a 300 ms timeout trips on it, the default does not.
  EXPECT_EQ(eval("downloadFileSync(base + '/slow', dir + '/t.txt', {timeoutMs: 300}).error"),
            "WinHttpReceiveResponse failed");
  // Each value must end in a complete 4-byte download of "late". Every round waits out the 1.2 s
  // of silence, so the loop takes about six seconds.
  for (const char* timeout : {"0", "-1", "'abc'", "null", "undefined"}) {
    SCOPED_TRACE(timeout);
    EXPECT_EQ(
        eval(std::string("describe(downloadFileSync(base + '/slow', dir + '/t.txt', {timeoutMs: ") + timeout + "}))"),
        "ok=true status=200 bytesWritten=4 path=" + named("t.txt") + " error=");
  }
}

TEST_F(Downloads, AServerStallingMidBodyHitsTheReceiveTimeout) {
  Script script;
  RawServer stalling([&](Socket fd, const std::string&) {
    // Promises 100 bytes and sends 10. The headers are complete, so the result has status 200 and
    // 10 bytes, and the error names the reading of data rather than the wait for a response.
    RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    script.pop(std::chrono::seconds(20));  // silent until the test is done
  });
  const auto began = std::chrono::steady_clock::now();
  start("d", "downloadFile('" + stalling.url("/stall") + "', dir + '/stall.bin', {timeoutMs: 400})");
  EXPECT_EQ(outcome("d"), "resolved: ok=false status=200 bytesWritten=10 path=" + named("stall.bin") +
                              " error=WinHttpReadData failed");
  // The bound lies between the 400 ms timeout and the 20 s for which the server may stay silent,
  // so passing means the client's timeout ended the download.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  EXPECT_FALSE(fs::exists(at("stall.bin")));
  EXPECT_FALSE(fs::exists(at("stall.bin.download")));
  // Releases the handler from its pop, so the server need not sit out the 20 seconds. script is
  // declared before stalling because the handler refers to it, and so it is also destroyed after
  // it.
  script.push(std::nullopt);
}

TEST_F(Downloads, TheFetchBreakerStopsDownloadFileButNotDownloadFileSync) {
  {
    // The inner block releases the lock before the script runs. The breaker state is shared with
    // the engine and is changed only under this lock.
    std::lock_guard lock(engine->breakers.lock);
    engine->breakers.subsystems[JSScript::FaultSubsystem::Fetch] = {5, true};
  }
  // The refusal is thrown by the call itself, not delivered as a rejected promise, so a plain
  // try/catch sees it.
  EXPECT_EQ(
      eval("try { downloadFile(base + '/file', dir + '/x'); 'no throw' } catch (e) { e.name + ': ' + e.message }"),
      "InternalError: Fetch subsystem disabled by circuit breaker");
  EXPECT_EQ(eval("downloadFileSync(base + '/file', dir + '/x').ok"), "true");
}

TEST_F(Downloads, ABreakerOpenAtDeliveryRejectsThePromise) {
  start("d", "downloadFile(base + '/file', dir + '/late.bin')");
  {
    // The breaker opens only after the call was accepted, so there is nothing left to throw from;
    // the refusal has to arrive through the promise.
    std::lock_guard lock(engine->breakers.lock);
    engine->breakers.subsystems[JSScript::FaultSubsystem::Fetch] = {5, true};
  }
  EXPECT_EQ(outcome("d"), "rejected: Fetch subsystem disabled by circuit breaker");
}

TEST_F(Downloads, ArgumentErrorsAreThrownAtOnce) {
  struct Case {
    const char* call;
    const char* expected;
  };
  // An empty string and a Symbol, which cannot be converted to a string implicitly, get the same
  // message, and each function reports under its own name.
  const Case cases[] = {
      {"downloadFile(base)", "TypeError: downloadFile requires 2 arguments: url, path"},
      {"downloadFile('', 'x')", "TypeError: downloadFile: url must be a string"},
      {"downloadFile(Symbol(), 'x')", "TypeError: downloadFile: url must be a string"},
      {"downloadFile(base, '')", "TypeError: downloadFile: path must be a string"},
      {"downloadFileSync(base)", "TypeError: downloadFileSync requires 2 arguments: url, path"},
      {"downloadFileSync('', 'x')", "TypeError: downloadFileSync: url must be a string"},
      {"downloadFileSync(base, Symbol())", "TypeError: downloadFileSync: path must be a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The value of the last statement run is the result, so a call that wrongly succeeds shows up
    // as 'no throw'.
    EXPECT_EQ(eval(std::string("try { ") + c.call + "; 'no throw' } catch (e) { e.name + ': ' + e.message }"),
              c.expected);
  }
}

TEST_F(Downloads, BadUrlsGiveTheParseFailureAndTheQueryHasItsOwnBuffer) {
  const std::string query(3000, 'q');
  EXPECT_EQ(eval("downloadFileSync('ftp://127.0.0.1/x', dir + '/x').error"), "Failed to parse URL");
  // A path of 2100 characters is refused while the query of 3000 below is accepted, so the two do
  // not share one limit. The query has a limit too: 4100 characters fail.
  EXPECT_EQ(eval("downloadFileSync('http://127.0.0.1/" + std::string(2100, 'p') + "', dir + '/x').error"),
            "Failed to parse URL");
  EXPECT_EQ(eval("downloadFileSync(base + '/file?" + query + "', dir + '/q.bin').ok"), "true");
  EXPECT_EQ(eval("downloadFileSync(base + '/file?" + std::string(4100, 'q') + "', dir + '/q.bin').error"),
            "Failed to parse URL");
}

TEST(DownloadFileToPath, ReplacesAnEarlierFileOnlyOnSuccess) {
  LocalServer server;
  server.server.Get("/v2", [](const HttpRequest&, HttpResponse& r) { r.set_content("two", "text/plain"); });
  server.start();
  testsupport::TempDir dir;
  const fs::path target = dir.path() / "f.txt";
  testsupport::write_file(target, "one");
  // No route matches /nothing, so the server answers 404, and "one" must survive before the second
  // call replaces it with the 3 bytes of "two".
  auto outcome = JSScript::download_file_to_path(server.url("/nothing"), target.wstring(), 30000, "");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "HTTP 404");
  EXPECT_EQ(slurp(target), "one");
  outcome = JSScript::download_file_to_path(server.url("/v2"), target.wstring(), 30000, "");
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.bytes_written, 3);
  EXPECT_EQ(slurp(target), "two");
}
