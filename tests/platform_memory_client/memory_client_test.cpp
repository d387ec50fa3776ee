/*
 * Drives the memory client against a local fake service and checks both ends of a call: what the
 * caller gets back, and what the service recorded. gtest builds a new fixture for every test, so
 * the request log, the stored memories and the queued faults start afresh. A test prepares the
 * service with seed, set_result_shape or push_fault, runs a client call to its end with
 * run_blocking, then reads requests(). That log is read by position, so a call added in the middle
 * shifts the indexes after it.
 */
#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/memory_client/memory_client.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "tests/fakes/fake_memory_server.hpp"
#include "tests/fakes/server_thread.hpp"

namespace {

namespace rt = ornil::rt;
namespace mem0 = ornil::mem0;
using ornil::fakes::FakeMemoryServer;
using ornil::fakes::MemoryResultShape;
using ornil::fakes::ServerThread;
using ornil::fakes::ServiceFault;
using namespace std::chrono_literals;

rt::Value user_filter(const std::string& user) { return rt::Value::map({{"user_id", user}}); }

rt::Value messages(std::initializer_list<std::pair<const char*, const char*>> turns) {
  rt::List out;
  for (const auto& [role, content] : turns)
    out.push_back(rt::Value::map({{"role", role}, {"content", content}}));
  return rt::Value(std::move(out));
}

// The placeholder makes a call that throws nothing fail the text comparison, with a readable
// message. An exception not derived from std::exception passes through to gtest.
std::string error_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

class MemoryClient : public ::testing::Test {
 protected:
  // The fake accepts the default key; another one, such as sk-secret-123 below, is answered with a
  // 401.
  mem0::MemoryClient client(std::string key = "test-key") {
    return mem0::MemoryClient(key, service->base_url());
  }
  ServerThread<FakeMemoryServer> service;
};

TEST_F(MemoryClient, ConstructionChecksTheKeyAndTheUrlAndSendsNothing) {
  EXPECT_EQ(mem0::MemoryClient("k").base_url(), mem0::DEFAULT_BASE_URL);
  // Both trailing slashes go, so a route such as /v1/memories/ can be appended without doubling
  // them. Nothing needs to listen on the port, as construction does not connect.
  EXPECT_EQ(mem0::MemoryClient("k", "http://127.0.0.1:1//").base_url(), "http://127.0.0.1:1");
  EXPECT_EQ(mem0::MemoryClient("k").options().timeout, 30s);
  // A key of blanks alone counts as empty.
  for (const char* key : {"", "  \t"})
    EXPECT_THROW(mem0::MemoryClient(key, service->base_url()), rt::ValueError);
  // In turn: no scheme, a scheme other than HTTP, and a path without a host.
  for (const char* url : {"not a url", "ftp://host/", "/v1/memories/"})
    EXPECT_THROW(mem0::MemoryClient("k", std::string(url)), rt::ValueError) << url;
  mem0::MemoryClient padded(" test-key ", service->base_url());  // kept as given
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(MemoryClient, SpeaksTheServiceRoutes) {
  auto memory = client();
  rt::Value added =
      rt::run_blocking(memory.add(messages({{"user", "I love hiking trips"}, {"assistant", "Noted"}}), "u1"));
  ASSERT_EQ(added.get("results").as_list().size(), 1u);  // only the user's message becomes a memory
  // Three memories now exist: two for u1 and one for u2. The last also mentions hiking, so the
  // filter alone can keep it out of u1's search, while the query must keep out "Works from home".
  service->seed(rt::Map{{"memory", "Works from home"}, {"user_id", "u1"}});
  service->seed(rt::Map{{"memory", "Hiking in the alps"}, {"user_id", "u2"}});

  rt::Value found = rt::run_blocking(memory.search("hiking plans", 5, "v2", user_filter("u1")));
  ASSERT_EQ(found.get("results").as_list().size(), 1u);
  EXPECT_EQ(found.get("results").as_list()[0].get("memory"), rt::Value("I love hiking trips"));
  // The page size comes before the page number: 1, 2 asks for page 2 with one memory a page, sent
  // as page=2&page_size=1. The second of u1's two memories is on it.
  rt::Value listed = rt::run_blocking(memory.get_all(user_filter("u1"), "v2", 1, 2));
  ASSERT_EQ(listed.get("results").as_list().size(), 1u);
  EXPECT_EQ(listed.get("results").as_list()[0].get("memory"), rt::Value("Works from home"));

  const std::string id = found.get("results").as_list()[0].get("id").as_text();
  EXPECT_EQ(rt::run_blocking(memory.get(id)).get("user_id"), rt::Value("u1"));
  rt::run_blocking(memory.delete_memory(id));
  EXPECT_EQ(service->memories().as_list().size(), 2u);

  auto requests = service->requests();
  // The add, search, get_all, get and delete calls; seed writes to the fake directly and leaves no
  // request.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /v1/memories/");
  // Comparing the keys as a vector checks the order of the fields as well as their names.
  EXPECT_EQ(requests[0].body.as_map().keys(), (std::vector<std::string>{"messages", "user_id"}));
  EXPECT_EQ(requests[0].headers.get("Authorization"), "Token test-key");
  EXPECT_EQ(requests[1].target, "/v2/memories/search/");
  EXPECT_EQ(requests[1].body.as_map().keys(),
            (std::vector<std::string>{"query", "filters", "top_k", "version"}));
  EXPECT_EQ(requests[1].body.get("top_k"), rt::Value(5));
  EXPECT_EQ(requests[2].method + " " + requests[2].target, "POST /v2/memories/?page=2&page_size=1");
  EXPECT_EQ(requests[2].body.as_map().keys(), std::vector<std::string>{"filters"});
  EXPECT_EQ(requests[3].method + " " + requests[3].path, "GET /v1/memories/" + id + "/");
  EXPECT_EQ(requests[4].method, "DELETE");

  rt::run_blocking(memory.get_all(user_filter("u1")));
  EXPECT_EQ(service->requests().back().target, "/v2/memories/");  // no paging asked: none sent
  EXPECT_THROW(rt::run_blocking(memory.get_all(user_filter("u1"), "v1")), rt::ValueError);
  // As a path segment, ".." would resolve /v1/memories/../ to /v1/, so such an id is refused with
  // an error.
  EXPECT_THROW(rt::run_blocking(memory.get("..")), rt::ValueError);
}

TEST_F(MemoryClient, ResultsKeepTheServiceKeyOrderAndShape) {
  // zeta is seeded before alpha, so a client that sorted the keys would fail the last check.
  service->seed(rt::Map{{"memory", "Prefers tea"}, {"user_id", "u1"}, {"zeta", 1}, {"alpha", 2}});
  // With this shape the hits come as a bare list, not under "results".
  service->set_result_shape(MemoryResultShape::List);
  rt::Value hits = rt::run_blocking(client().search("tea", 3, "v2", user_filter("u1")));
  ASSERT_TRUE(hits.is_list());
  const auto keys = hits.as_list()[0].as_map().keys();
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 3),
            (std::vector<std::string>{"id", "memory", "user_id"}));
  EXPECT_LT(std::find(keys.begin(), keys.end(), "zeta"), std::find(keys.begin(), keys.end(), "alpha"));
}

TEST_F(MemoryClient, ErrorsNameTheStatusAndMessageNeverTheKey) {
  const std::string key = "sk-secret-123";
  std::string text = error_text([&] { rt::run_blocking(client(key).add(messages({{"user", "x"}}), "u1")); });
  EXPECT_EQ(text, "Memory service error 401: Invalid API key: ***");
  // The key did go out in the header, so the *** above is a masking of the error text alone.
  EXPECT_EQ(service->requests().back().headers.get("Authorization"), "Token " + key);

  // A fault answers one request and is then used up: the get further down meets the ordinary 404.
  service->push_fault(ServiceFault::error(500, "storage down"));
  // Caught by type here because error_text hands back the message alone, and the status is checked
  // too.
  try {
    rt::run_blocking(client().search("q", 1, "v2", user_filter("u1")));
    FAIL();
  } catch (const mem0::APIError& e) {
    EXPECT_EQ(e.status(), 500);
    EXPECT_EQ(std::string(e.what()), "Memory service error 500: storage down");
  }
  // The slash and the question mark must be escaped by the client, or they would split the path
  // and start a query.
  text = error_text([&] { rt::run_blocking(client().get("a/b?c")); });
  EXPECT_EQ(text, "Memory service error 404: Memory not found");
  EXPECT_EQ(service->requests().back().path, "/v1/memories/a/b?c/");  // decoded by the server: one segment

  text = error_text([&] {
    rt::run_blocking(client().search("q", 1, "v2", rt::Value::map({{"colour", "red"}})));
  });
  EXPECT_EQ(text, "Memory service error 400: Filters must name a user_id");

  // A gateway's page in Latin-1: quoted as valid text, U+FFFD for the bytes that are no UTF-8.
  ServiceFault latin1 = ServiceFault::raw(
      "Passerelle d\xe9"
      "faillante");
  // raw() sets the body; the status is set apart so that the answer counts as a failure.
  latin1.status = 502;
  service->push_fault(latin1);
  text = error_text([&] { rt::run_blocking(client().get("m1")); });
  // The literals are split because a hex escape takes in all hex digits after it: \xe9 would
  // swallow the "fa" of "faillante". The single byte e9 comes out as the three bytes ef bf bd.
  EXPECT_EQ(text,
            "Memory service error 502: Passerelle d\xef\xbf\xbd"
            "faillante");

  service->push_fault(ServiceFault::raw("{not json"));
  EXPECT_THROW(rt::run_blocking(client().search("q", 1, "v2", user_filter("u1"))), rt::ValueError);

  // A page echoing the key across the point where a long message is cut: no part of the key shows.
  ServiceFault echoed = ServiceFault::raw(std::string(495, '.') + "test-key");
  // The key fills characters 496 to 503. Masked first, the message is 495 + 3 = 498 characters
  // long; cut first, a piece such as "test-" could remain and no longer match the key.
  echoed.status = 502;
  service->push_fault(echoed);
  text = error_text([&] { rt::run_blocking(client().get("m1")); });
  EXPECT_EQ(text, "Memory service error 502: " + std::string(495, '.') + "***");
}

TEST_F(MemoryClient, ASlowServiceTimesOut) {
  // Only the slow answer (10 s) meets this time-out; the next one comes at once and has ample time.
  mem0::MemoryClient quick("test-key", service->base_url(), {.timeout = 2000ms});
  // The first search uses this fault up, so the second one gets an ordinary answer.
  service->push_fault(ServiceFault::slow(10000ms));
  EXPECT_THROW(rt::run_blocking(quick.search("q", 1, "v2", user_filter("u1"))), rt::TimeoutError);
  // The same object serves the next blocking run, on a loop of its own.
  EXPECT_TRUE(rt::run_blocking(quick.search("q", 1, "v2", user_filter("u1"))).get("results").is_list());
}

}  // namespace
