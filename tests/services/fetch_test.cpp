// fetch and fetchSync against a real server on 127.0.0.1: statuses, what is sent, bodies, order,
// the Fetch breaker, and argument errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "runtime/breaker.h"
#include "services/local_servers.h"
#include "services/network_fixture.h"

using testsupport::HttpRequest;
using testsupport::HttpResponse;
using testsupport::LocalServer;
using testsupport::NetworkFixture;

namespace {

// Gives the tests a server with fixed answers and the script global base, its address. The order
// list is filled by the server's handler and read by the test, so both take order_mutex.
class Fetch : public NetworkFixture {
 protected:
  // The parent's SetUp runs first, then the routes are added, then the server starts; base is set
  // last, when the server is up and its address can be put into the script.
  void SetUp() override {
    NetworkFixture::SetUp();
    auto& s = server.server;
    s.Get("/ok", [](const HttpRequest&, HttpResponse& r) { r.set_content("hello", "text/plain"); });
    // The redirect has a body of its own, so a test can tell the 302 itself ("moved") from the
    // page it points to ("hello").
    s.Get("/redirect", [](const HttpRequest&, HttpResponse& r) {
      r.status = 302;
      r.set_header("Location", "/ok");
      r.set_content("moved", "text/plain");
    });
    s.Get("/missing", [](const HttpRequest&, HttpResponse& r) {
      r.status = 404;
      r.set_content("nope", "text/plain");
    });
    s.Get("/error", [](const HttpRequest&, HttpResponse& r) {
      r.status = 500;
      r.set_content("bad", "text/plain");
    });
    s.Get("/teapot", [](const HttpRequest&, HttpResponse& r) {
      r.status = 418;
      r.set_content("short and stout", "text/plain");
    });
    s.Get("/zero", [](const HttpRequest&, HttpResponse& r) {
      // The length 5 is given because a string built from the literal alone would end at the zero
      // byte and hold only "ab". The escape ends before c, which is no octal digit.
      r.set_content(std::string("ab\0cd", 5), "application/octet-stream");
    });
    s.Get("/json", [](const HttpRequest&, HttpResponse& r) { r.set_content("{\"a\":[1,2]}", "application/json"); });
    s.Get("/notjson", [](const HttpRequest&, HttpResponse& r) { r.set_content("not json", "text/plain"); });
    // Answers with the method, the body and the listed headers in this fixed order, parted by
    // bars. A header that did not arrive shows as "-", which keeps it apart from one that arrived
    // empty; headers outside the list, such as Host, do not disturb the comparison.
    auto echo = [](const HttpRequest& q, HttpResponse& r) {
      std::string text = q.method + "|" + q.body;
      for (const char* h :
           {"X-One", "X-Num", "X-Obj", "X-Sym", "X-Throws", "User-Agent", "Content-Length", "Accept", "Content-Type"})
        text += std::string("|") + h + "=" + (q.has_header(h) ? q.get_header_value(h) : "-");
      r.set_content(text, "text/plain");
    };
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) s.route(method, "/echo", echo);
    // The captured part of the path is both noted and sent back: /order/a adds "a" to order and
    // answers "a". Handlers may run at the same time, hence the lock, which is let go before the
    // answer is filled in.
    s.Get("/order/(.*)", [this](const HttpRequest& q, HttpResponse& r) {
      {
        std::lock_guard lock(order_mutex);
        order.push_back(q.matches[1]);
      }
      r.set_content(q.matches[1], "text/plain");
    });
    server.start();
    eval("globalThis.base = '" + server.url("") + "'");
  }

  LocalServer server;
  std::mutex order_mutex;
  std::vector<std::string> order;
};

}  // namespace

TEST_F(Fetch, StatusesAreReportedAsTheServerGaveThemAndRedirectsAreNotFollowed) {
  struct Case {
    const char* path;
    const char* expected;
  };
  // Not every status has a text: 302 and 418 come with an empty statusText, while ok is true for
  // the 200 alone.
  const Case cases[] = {
      {"/ok", "resolved: ok=true status=200 statusText=OK body=hello"},
      {"/redirect", "resolved: ok=false status=302 statusText= body=moved"},
      {"/missing", "resolved: ok=false status=404 statusText=Not Found body=nope"},
      {"/error", "resolved: ok=false status=500 statusText=Server Error body=bad"},
      {"/teapot", "resolved: ok=false status=418 statusText= body=short and stout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The path is also the key under which start keeps the result and outcome finds it, so the
    // paths in the table must differ.
    start(c.path, std::string("fetch(base + '") + c.path + "')");
    EXPECT_EQ(outcome(c.path), c.expected);
  }
}

// The synchronous result has no statusText, so describe prints none here; the key list at the end
// also fails if a field is added or their order changes.
TEST_F(Fetch, FetchSyncReturnsOkStatusAndBodyOnly) {
  EXPECT_EQ(eval("describe(fetchSync(base + '/ok'))"), "ok=true status=200 body=hello");
  EXPECT_EQ(eval("describe(fetchSync(base + '/missing'))"), "ok=false status=404 body=nope");
  EXPECT_EQ(eval("describe(fetchSync(base + '/redirect'))"), "ok=false status=302 body=moved");
  EXPECT_EQ(eval("Object.keys(fetchSync(base + '/ok')).join()"), "ok,status,body");
}

TEST_F(Fetch, MethodHeadersAndBodyAreSentAsTheScriptGaveThem) {
  struct Case {
    const char* options;
    const char* expected;
  };
  // Expected texts are in the form the echo route writes. Method names arrive in capitals whatever
  // their case in the script. An object as body is sent as its plain text form, not as JSON: {a:
  // 1} becomes "[object Object]", 15 bytes, hence Content-Length=15.
  const Case cases[] = {
      {"undefined",
       "GET||X-One=-|X-Num=-|X-Obj=-|X-Sym=-|X-Throws=-|User-Agent=Vorlin-JS/"
       "1.0|Content-Length=-|Accept=-|Content-Type=-"},
      {"{method: 'post', body: 'x'}",
       "POST|x|X-One=-|X-Num=-|X-Obj=-|X-Sym=-|X-Throws=-|User-Agent=Vorlin-JS/"
       "1.0|Content-Length=1|Accept=-|Content-Type=-"},
      // The body goes only with POST, PUT and PATCH.
      {"{method: 'GET', body: 'x'}",
       "GET||X-One=-|X-Num=-|X-Obj=-|X-Sym=-|X-Throws=-|User-Agent=Vorlin-JS/"
       "1.0|Content-Length=-|Accept=-|Content-Type=-"},
      {"{method: 'delete', body: 'x'}",
       "DELETE||X-One=-|X-Num=-|X-Obj=-|X-Sym=-|X-Throws=-|User-Agent=Vorlin-JS/"
       "1.0|Content-Length=-|Accept=-|Content-Type=-"},
      {"{method: 'Put', body: 'abc'}",
       "PUT|abc|X-One=-|X-Num=-|X-Obj=-|X-Sym=-|X-Throws=-|User-Agent=Vorlin-JS/"
       "1.0|Content-Length=3|Accept=-|Content-Type=-"},
      {"{method: 'patch', body: {a: 1}, headers: {'Content-Type': 'application/json'}}",
       "PATCH|[object Object]|X-One=-|X-Num=-|X-Obj=-|X-Sym=-|X-Throws=-|User-Agent=Vorlin-JS/1.0|Content-Length=15|"
       "Accept=-|Content-Type=application/json"},
      // Values are turned into text; what cannot be is left out.
      {"{headers: {'X-One': 'a', 'X-Num': 5, 'X-Obj': {}, 'X-Sym': Symbol('s'),"
       " 'X-Throws': {toString() { throw new Error('no'); }}, Accept: 'text/plain'}}",
       "GET||X-One=a|X-Num=5|X-Obj=[object Object]|X-Sym=-|X-Throws=-|User-Agent=Vorlin-JS/1.0|Content-Length=-|"
       "Accept=text/plain|Content-Type=-"},
      // A line break cannot smuggle a header of its own.
      {"{headers: {'X-One': 'a\\r\\nX-Num: 7'}}",
       "GET||X-One=-|X-Num=-|X-Obj=-|X-Sym=-|X-Throws=-|User-Agent=Vorlin-JS/"
       "1.0|Content-Length=-|Accept=-|Content-Type=-"},
      {"{headers: 'X-One: a'}",
       "GET||X-One=-|X-Num=-|X-Obj=-|X-Sym=-|X-Throws=-|User-Agent=Vorlin-JS/"
       "1.0|Content-Length=-|Accept=-|Content-Type=-"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Keys k0, k1 and so on keep the results of the cases apart.
    const std::string key = "k" + std::to_string(n++);
    start(key, std::string("fetch(base + '/echo', ") + c.options + ").then(r => r.body)");
    EXPECT_EQ(outcome(key), std::string("resolved: ") + c.expected);
    // The synchronous call must send the very same request, so it is held to the same text,
    // without the "resolved: " that outcome puts in front.
    EXPECT_EQ(eval(std::string("fetchSync(base + '/echo', ") + c.options + ").body"), c.expected);
  }
}

TEST_F(Fetch, AMethodThatIsNotATokenIsRefusedBeforeAnythingIsSent) {
  // The method holds line breaks and the start of a second request, which would reach the server
  // as such if it were sent unchecked. fetch reports the refusal by rejecting its promise,
  // fetchSync by throwing.
  start("bad", "fetch(base + '/echo', {method: 'GET /x HTTP/1.1\\r\\nHost: y\\r\\n\\r\\nGET'})");
  EXPECT_EQ(outcome("bad"), "rejected: WinHttpOpenRequest failed");
  // An empty method is refused as well; it does not fall back to GET.
  EXPECT_EQ(eval("try { fetchSync(base + '/echo', {method: ''}) } catch (e) { e.name + ': ' + e.message }"),
            "InternalError: WinHttpOpenRequest failed");
}

TEST_F(Fetch, ABodyKeepsItsZeroBytes) {
  // Turns a body into its length and character codes, so that a cut at the zero byte would show:
  // "ab" alone would give 2:97,98 in place of 5:97,98,0,99,100.
  const char* codes = ".then(b => b.length + ':' + Array.from(b, c => c.charCodeAt(0)).join())";
  start("body", std::string("fetch(base + '/zero').then(r => r.body)") + codes);
  EXPECT_EQ(outcome("body"), "resolved: 5:97,98,0,99,100");
  start("text", std::string("fetch(base + '/zero').then(r => r.text())") + codes);
  EXPECT_EQ(outcome("text"), "resolved: 5:97,98,0,99,100");
  EXPECT_EQ(eval("fetchSync(base + '/zero').body.length"), "5");
}

TEST_F(Fetch, TwoFetchesGetIdsOneAndTwoAndEachIsAnsweredWithItsOwnBody) {
  // They run side by side: which one the server sees, and which one settles, first is open.
  eval(
      "globalThis.seen = [];"
      "fetch(base + '/order/a').then(r => seen.push('a=' + r.body));"
      "fetch(base + '/order/b').then(r => seen.push('b=' + r.body));");
  {
    // Looked at before run_until starts to tick. Ids count up from 1, so after two fetches the
    // next is 3. The braces let the mutex go before the engine ticks again.
    std::lock_guard lock(engine->fetch_worker.mutex);
    EXPECT_EQ(engine->fetch_worker.pending.count(1), 1u);
    EXPECT_EQ(engine->fetch_worker.pending.count(2), 1u);
    EXPECT_EQ(engine->fetch_worker.next_id, 3u);
  }
  ASSERT_TRUE(run_until("seen.length === 2"));
  // Each entry pairs the request with the body it got, so swapped answers would read a=b,b=a.
  // Sorting removes only the order of arrival.
  EXPECT_EQ(eval("seen.sort().join()"), "a=a,b=b");
  std::lock_guard lock(order_mutex);
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
}

TEST_F(Fetch, JsonParsesTheBodyAndThrowsAtOnceWhenItIsNotJson) {
  start("json", "fetch(base + '/json').then(r => r.json()).then(v => v.a.join('+'))");
  EXPECT_EQ(outcome("json"), "resolved: 1+2");
  // json() is called without await inside the try: the catch sees the error only because json()
  // throws it directly. A rejected promise would have given "returned".
  start("bad",
        "fetch(base + '/notjson').then(r => { try { r.json(); return 'returned'; } catch (e) { return 'threw ' + "
        "e.name; } })");
  EXPECT_EQ(outcome("bad"), "resolved: threw SyntaxError");
  EXPECT_FALSE(engine->breakers.subsystems[JSScript::FaultSubsystem::Fetch].open);
}

TEST_F(Fetch, BodiesThatAreNotJsonAreNotFetchFailures) {
  // The data's fault, not the subsystem's: more bad bodies than the breaker's threshold, and
  // fetch still works.
  start("bad", R"((async () => {
    const names = [];
    for (let i = 0; i < 8; i++) {
      const r = await fetch(base + '/notjson');
      try { r.json(); names.push('parsed'); } catch (e) { names.push(e.name); }
    }
    return names.join();
  })())");
  EXPECT_EQ(outcome("bad"), "resolved: " + std::string("SyntaxError,SyntaxError,SyntaxError,SyntaxError,SyntaxError,"
                                                       "SyntaxError,SyntaxError,SyntaxError"));
  // The count must be zero, not just below the threshold: failures that add up slowly would show
  // here before the breaker opens.
  EXPECT_EQ(engine->breakers.subsystems[JSScript::FaultSubsystem::Fetch].failures, 0u);
  EXPECT_FALSE(engine->breakers.subsystems[JSScript::FaultSubsystem::Fetch].open);
  EXPECT_FALSE(engine->breakers.safe_mode);
  start("after", "fetch(base + '/json').then(r => r.json()).then(v => v.a.length)");
  EXPECT_EQ(outcome("after"), "resolved: 2");
}

TEST_F(Fetch, TextResolvesWithTheBody) {
  // then() unwraps a promise, so this holds whether text() gives a promise or the plain string.
  start("text", "fetch(base + '/ok').then(r => r.text())");
  EXPECT_EQ(outcome("text"), "resolved: hello");
}

TEST_F(Fetch, ABreakerOpenedWhileARequestIsQueuedLeavesItsPromisePending) {
  // The request must be queued before the breaker opens, as fetch throws once it is open. Both
  // handlers change settled, so "no" at the end means that neither ran.
  eval("globalThis.settled = 'no'; fetch(base + '/ok').then(() => settled = 'resolved', () => settled = 'rejected')");
  {
    std::lock_guard lock(engine->breakers.lock);
    // Sets the failure count to 5 and open to true by hand, with no real failures needed.
    engine->breakers.subsystems[JSScript::FaultSubsystem::Fetch] = {5, true};
  }
  // The worker finishes the request; the tick takes its result and releases the promise's
  // functions without calling them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Ticks until the request has left pending, for at most 10 seconds. The mutex is held only for
  // the look at pending, not during the tick or the sleep, so the worker can get on.
  for (;;) {
    engine->tick();
    {
      std::lock_guard lock(engine->fetch_worker.mutex);
      if (engine->fetch_worker.pending.empty()) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Further ticks give a late callback the chance to run before settled is read.
  tick_for(std::chrono::milliseconds(50));
  EXPECT_EQ(eval("settled"), "no");
  EXPECT_EQ(eval("try { fetch(base) } catch (e) { e.name + ': ' + e.message }"),
            "InternalError: Fetch subsystem disabled by circuit breaker");
  EXPECT_EQ(eval("try { fetchSync(base) } catch (e) { e.name + ': ' + e.message }"),
            "InternalError: Fetch subsystem disabled by circuit breaker");
}

// Here fetch throws like fetchSync and returns no promise, so a plain try and catch sees the
// error. An empty url is listed for fetchSync only: fetch rejects its promise for that one.
TEST_F(Fetch, ArgumentErrorsAreThrownAtOnce) {
  struct Case {
    const char* call;
    const char* expected;
  };
  const Case cases[] = {
      {"fetch()", "TypeError: fetch requires at least 1 argument (url)"},
      {"fetch(Symbol('u'))", "TypeError: fetch: url must be a string"},
      {"fetchSync()", "TypeError: fetchSync requires at least 1 argument (url)"},
      {"fetchSync(Symbol('u'))", "TypeError: fetchSync: url must be a string"},
      {"fetchSync('')", "InternalError: Invalid URL encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(eval(std::string("try { ") + c.call + "; 'no throw' } catch (e) { e.name + ': ' + e.message }"),
              c.expected);
  }
  // Both functions report two parameters, though the url alone is enough to call them.
  EXPECT_EQ(eval("fetch.length + ',' + fetchSync.length"), "2,2");
}

TEST_F(Fetch, BadUrlsFailWithTheTextOfTheStepThatRefusesThem) {
  // Both are well formed and fail by their length alone, the path also when it stands in the
  // query.
  const std::string long_host(300, 'a');
  const std::string long_path(2100, 'p');
  struct Case {
    std::string url;
    const char* expected;
  };
  // Only the last url gets past parsing; it fails on sending, so nothing may listen on port 1.
  // Port 99999 is above 65535, the highest there is.
  const Case cases[] = {
      {"", "Invalid URL encoding"},
      {"ftp://127.0.0.1/file", "Failed to parse URL"},
      {"file:///etc/passwd", "Failed to parse URL"},
      {"not a url", "Failed to parse URL"},
      {"http://", "Failed to parse URL"},
      {"http://127.0.0.1:99999/", "Failed to parse URL"},
      {"http://" + long_host + "/", "Failed to parse URL"},
      {"http://127.0.0.1/" + long_path, "Failed to parse URL"},
      {"http://127.0.0.1/?" + long_path, "Failed to parse URL"},
      {"http://127.0.0.1:1/", "WinHttpSendRequest failed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The trace shows at most 60 characters, as the longest urls have over 2100.
    SCOPED_TRACE(c.url.substr(0, 60));
    const std::string key = "u" + std::to_string(n++);
    // The url is pasted between single quotes in the script, so a new case must not contain a
    // quote or a backslash.
    start(key, "fetch('" + c.url + "')");
    EXPECT_EQ(outcome(key), std::string("rejected: ") + c.expected);
    EXPECT_EQ(eval("try { fetchSync('" + c.url + "'); 'no throw' } catch (e) { e.name + ': ' + e.message }"),
              std::string("InternalError: ") + c.expected);
  }
  // The engine still works afterwards.
  start("after", "fetch(base + '/ok').then(r => r.body)");
  EXPECT_EQ(outcome("after"), "resolved: hello");
}

TEST_F(Fetch, AnUrlThatConvertsIsUsedInItsTextForm) {
  // An object with its own toString converts to a usable address, unlike the Symbol among the
  // argument errors.
  eval("globalThis.target = { toString() { return base + '/ok'; } }");
  start("obj", "fetch(target).then(r => r.body)");
  EXPECT_EQ(outcome("obj"), "resolved: hello");
}
