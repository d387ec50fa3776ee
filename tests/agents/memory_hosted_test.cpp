/*
 * Runs the Mem0 adapter against a fake memory service on a thread of its own, from construction
 * through saving, searching and listing to the text block made for a prompt. The fixture puts the
 * key and the service's address into the environment, and the adapter reads them when it is built,
 * so a test that changes them does so before calling adapter(). Asynchronous calls are run to
 * their end, then the recorded requests, the captured log lines and failed_reads() are checked.
 * Saves and reads swallow service errors, so the log and the counter are where a failure shows.
 */
#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ornil_agents/memory/mem0_memory.hpp"
#include "ornil_agents/types/chat_message.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/fakes/fake_memory_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace mem = ornil_agents::memory;
namespace logging = ornil::rt::logging;
using ornil::fakes::FakeMemoryServer;
using ornil::fakes::MemoryResultShape;
using ornil::fakes::ServiceFault;
using ornil::testing::ScopedEnv;
using namespace std::chrono_literals;

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// An empty list of lines gives false.
bool any_contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

class MemoryHosted : public ::testing::Test {
 protected:
  // Builds from the environment as it stands at the call; a ScopedEnv declared earlier in the test
  // therefore takes effect.
  std::shared_ptr<mem::Mem0Memory> adapter(rt::Map options = {}) {
    return std::make_shared<mem::Mem0Memory>(options);
  }
  // The index counts the requests received so far from 0. at() throws for a request that was never
  // made, so the test fails instead of reading past the end.
  rt::Value sent(size_t index, const char* key) { return service->requests().at(index).body.get(key); }

  // The order of these members matters: the capture needs the manager's logger, and the URL is
  // asked of a service that must exist already.
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture{manager.get_logger("ornil_agents.memory.mem0_memory")};
  ornil::fakes::ServerThread<FakeMemoryServer> service;
  ScopedEnv key{"MEM0_API_KEY", "test-key"};
  ScopedEnv url{"MEM0_BASE_URL", service->base_url()};
};

TEST_F(MemoryHosted, TheKeyIsRequiredAndPassedOnAsGiven) {
  // An unset key and one of blanks alone are refused alike, by the constructor and by
  // validate_env(), each with its own text.
  for (std::optional<std::string> missing :
       {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
    ScopedEnv unset("MEM0_API_KEY", missing);
    try {
      adapter();
      // Reached only when the constructor does not throw; FAIL() then ends the whole test, not
      // just this round.
      FAIL();
    } catch (const rt::ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                "MEM0_API_KEY is required for Mem0 cloud. Set it in the environment before initializing "
                "Mem0Memory.");
    }
    try {
      // The factory runs this check before it builds the adapter, so this is the text its callers
      // see for a missing key.
      mem::Mem0Memory::validate_env();
      FAIL();
    } catch (const rt::ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                "MEM0_API_KEY is required but not set. Add it to your .env file and environment.");
    }
  }
  // Blanks count only in deciding whether a key is there at all; the key itself is sent untrimmed.
  ScopedEnv padded("MEM0_API_KEY", " test-key");  // (a header cannot carry trailing blanks)
  service->require_api_key(" test-key");
  auto memory = adapter();
  EXPECT_TRUE(service->requests().empty());  // construction sends nothing
  // The log line shows stars in place of the key.
  EXPECT_EQ(capture.messages(logging::INFO).back(),
            "Mem0Memory: Initialized MemoryClient (cloud) with api_key=***");
  rt::run_blocking(memory->save_interaction("hi", "hello", "u1"));
  // Two blanks: one follows the scheme word, the other is the first character of the key.
  EXPECT_EQ(service->requests().at(0).headers.get("Authorization"), "Token  test-key");
  EXPECT_EQ(service->memories().as_list().size(), 1u);
}

TEST_F(MemoryHosted, ABaseUrlThatIsNoUrlFailsAfterTwoDebugLines) {
  // Covers the fixture's address for the rest of this test.
  ScopedEnv bad("MEM0_BASE_URL", "not a url");
  // The raised text is general; the actual cause, the invalid URL, is found only in the debug
  // lines.
  try {
    adapter();
    FAIL();
  } catch (const rt::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to initialize Mem0 cloud client. Ensure 'mem0ai' SDK supports cloud configuration with "
              "api_key.");
  }
  EXPECT_EQ(
      capture.messages(logging::DEBUG),
      (std::vector<std::string>{"Failed to initialize MemoryClient: Invalid memory service URL: 'not a url'",
                                "mem0.configs.base not available; skipping Memory cloud fallback"}));
  ScopedEnv empty("MEM0_BASE_URL", "");
  // This only builds the client and reads its address; nothing is sent to the default service.
  EXPECT_EQ(adapter()->_client->base_url(), ornil::mem0::DEFAULT_BASE_URL);  // an empty URL is not used
}

TEST_F(MemoryHosted, OptionsAreConvertedAfterTheClient) {
  auto defaults = adapter();
  EXPECT_EQ(defaults->limit, 5);
  EXPECT_EQ(defaults->max_chars, 1500);
  EXPECT_TRUE(defaults->namespace_.is_null());
  // Numeric text is parsed and a fraction is cut, not rounded: "7" gives 7 and 2.9 gives 2.
  auto given = adapter({{"limit", "7"}, {"max_chars", 2.9}, {"namespace", "team"}});
  EXPECT_EQ(given->limit, 7);
  EXPECT_EQ(given->max_chars, 2);
  EXPECT_EQ(given->namespace_, rt::Value("team"));
  // Text that is no number is refused, not replaced by the default of 5.
  EXPECT_THROW(adapter({{"limit", "x"}}), rt::ValueError);
  try {
    adapter({{"size", 3}});
    FAIL();
  } catch (const rt::TypeError& e) {
    EXPECT_EQ(std::string(e.what()), "Mem0Memory() got an unexpected keyword argument 'size'");
  }
}

TEST_F(MemoryHosted, SavingCutsInCodePointsAndPreviewsOnlyWhatIsLonger) {
  auto memory = adapter({{"max_chars", 3}});
  // Drops the line logged by the constructor, as the comparisons below are exact.
  capture.handler().clear();
  // Each "é" takes two bytes in UTF-8, so a cut after three bytes would split the second one.
  // Counted in code points, a limit of 3 leaves "ééé".
  rt::run_blocking(memory->save_interaction("ééééé", repeat("a", 100), "u1"));
  ASSERT_EQ(service->requests().size(), 1u);  // one add per call
  EXPECT_EQ(sent(0, "user_id"), rt::Value("u1"));
  EXPECT_EQ(sent(0, "messages"),
            rt::Value::list({rt::Value::map({{"role", "user"}, {"content", "ééé"}}),
                             rt::Value::map({{"role", "assistant"}, {"content", "aaa"}})}));
  // The log shows the texts as given, not as cut for sending. A preview holds 100 characters, so a
  // text of exactly 100 is printed whole and without dots.
  EXPECT_EQ(
      capture.messages(logging::INFO),
      (std::vector<std::string>{
          "Mem0Memory: Saving interaction for user_id='u1' - User: 'ééééé' AI: '" + repeat("a", 100) + "'",
          "Mem0Memory: Successfully saved interaction for user_id='u1'"}));
  EXPECT_EQ(capture.messages(logging::DEBUG),
            std::vector<std::string>{"Mem0Memory: Full interaction for user_id='u1' - User: 'ééééé' AI: '" +
                                     repeat("a", 100) + "'"});

  capture.handler().clear();
  // The fault is queued for the next request, so it must be pushed before the save.
  service->push_fault(ServiceFault::error(500, "storage down"));
  // One character over the preview length: the first 100 are shown, then "...". The save itself
  // returns normally, and the service error becomes a warning.
  rt::run_blocking(memory->save_interaction(repeat("b", 101), "ok", "u1"));
  const auto info = capture.messages(logging::INFO);
  ASSERT_EQ(info.size(), 1u);  // no success line
  EXPECT_NE(info[0].find("User: '" + repeat("b", 100) + "...' AI: 'ok'"), std::string::npos);
  EXPECT_EQ(capture.messages(logging::WARNING),
            std::vector<std::string>{
                "Mem0Memory.save_interaction ignored error: Memory service error 500: storage down"});
}

TEST_F(MemoryHosted, AddMessageSendsOneMessageUnderTheDefaultUser) {
  auto memory = adapter();
  auto message =
      std::make_shared<ornil_agents::types::ChatMessage>(ornil_agents::types::ChatMessage::model_validate(
          rt::Map{{"role", "user"}, {"content", repeat("x", 2000)}}));
  // add_message takes no user, so the message goes to "default". The text of 2000 characters is
  // cut to the default max_chars of 1500.
  rt::run_blocking(memory->add_message(rt::Value(message)));
  EXPECT_EQ(sent(0, "user_id"), rt::Value("default"));
  EXPECT_EQ(sent(0, "messages").as_list()[0].get("content"), rt::Value(repeat("x", 1500)));
  // The adapter keeps no local history: both reads stay empty even after a message was added.
  EXPECT_EQ(memory->get_messages(), rt::make_list());
  EXPECT_EQ(memory->get_memory_variables(), (rt::Map{{"chat_history", rt::make_list()}}));

  // A plain string has no role, so the call fails before anything is sent: the warning appears and
  // the request count stays at 1.
  rt::run_blocking(memory->add_message("not a message"));
  EXPECT_EQ(
      capture.messages(logging::WARNING),
      std::vector<std::string>{"Mem0Memory.add_message ignored error: 'str' object has no attribute 'role'"});
  EXPECT_EQ(service->requests().size(), 1u);
  try {
    // Unlike saving, which turns errors into warnings, clearing raises to the caller.
    memory->clear();
    FAIL();
  } catch (const rt::NotImplementedError& e) {
    EXPECT_EQ(
        std::string(e.what()),
        "clear() is not implemented for Mem0Memory. Use mem0's native delete methods if memory clearing is "
        "needed.");
  }
}

TEST_F(MemoryHosted, FiltersAreScopedToTheUserInTheCallersOwnMapping) {
  auto memory = adapter();
  // No filter at all gives the bare user clause. An empty map counts as a filter and is put beside
  // the user clause in an AND list.
  EXPECT_EQ(memory->_ensure_user_id_in_filters("u1"), rt::Value::map({{"user_id", "u1"}}));
  EXPECT_EQ(
      memory->_ensure_user_id_in_filters("u1", rt::make_map()),
      rt::Value::map({{"AND", rt::Value::list({rt::Value::map({{"user_id", "u1"}}), rt::make_map()})}}));
  rt::Value other = rt::Value::map({{"AND", rt::Value::list({rt::Value::map({{"user_id", "u2"}})})}});
  EXPECT_EQ(memory->_ensure_user_id_in_filters("u1", other), other.deep_copy());  // KEEP: left alone

  // An inclusive end given as a bare date becomes an exclusive one on the next day, here lte
  // 2024-01-31 to lt 2024-02-01, so that the hours of the last day are covered. The lower bound
  // stays as it is.
  rt::Value mine = rt::Value::map(
      {{"AND", rt::Value::list({rt::Value::map(
                   {{"created_at", rt::Value::map({{"gte", "2024-01-01"}, {"lte", "2024-01-31"}})}})})}});
  // Kept from before the call, to show below that the element is replaced and not edited.
  rt::Value old_element = mine.get("AND").as_list()[0];
  rt::Value scoped = memory->_ensure_user_id_in_filters("u1", mine);
  // With an AND list present, the caller's own map is changed and returned, and the user clause
  // goes to the end of the list.
  EXPECT_TRUE(scoped.is(mine));
  EXPECT_EQ(
      mine,
      rt::Value::map(
          {{"AND", rt::Value::list({rt::Value::map({{"created_at", rt::Value::map({{"gte", "2024-01-01"},
                                                                                   {"lt", "2024-02-01"}})}}),
                                    rt::Value::map({{"user_id", "u1"}})})}}));
  EXPECT_EQ(old_element.get("created_at").get("lte"), rt::Value("2024-01-31"));  // new element maps
  // Scoping the same filter again must not add a second user clause, so a caller may reuse its
  // map.
  memory->_ensure_user_id_in_filters("u1", mine);
  EXPECT_EQ(mine.get("AND").as_list().size(), 2u);  // the user clause once

  // Without an AND list a new map is built around the filter, user clause first, and the caller's
  // map keeps its lte. 2024 is a leap year, so the day after 02-29 is 03-01.
  rt::Value wrapped = rt::Value::map({{"created_at", rt::Value::map({{"lte", "2024-02-29"}})}});
  EXPECT_EQ(memory->_ensure_user_id_in_filters("u1", wrapped),
            rt::Value::map(
                {{"AND", rt::Value::list(
                             {rt::Value::map({{"user_id", "u1"}}),
                              rt::Value::map({{"created_at", rt::Value::map({{"lt", "2024-03-01"}})}})})}}));
  EXPECT_EQ(wrapped.get("created_at").get("lte"), rt::Value("2024-02-29"));
}

TEST_F(MemoryHosted, OnlyTenCharacterDatesBecomeExclusiveBounds) {
  // The first case rolls over into the next year. The second has ten characters but no month 13
  // exists, so it stays; a full timestamp and a number are left as inclusive bounds too.
  struct Case {
    rt::Value lte;
    rt::Value expected_bounds;
  } cases[] = {
      {"2024-12-31", rt::Value::map({{"lt", "2025-01-01"}})},
      {"2024-13-01", rt::Value::map({{"lte", "2024-13-01"}})},
      {"2024-01-31T23:59:59", rt::Value::map({{"lte", "2024-01-31T23:59:59"}})},
      {1706745600, rt::Value::map({{"lte", 1706745600}})},
  };
  for (const auto& c : cases) {
    rt::Value filter = rt::Value::map(
        {{"AND", rt::Value::list({rt::Value::map(
                     {{"created_at", rt::Value::map({{"lte", c.lte}})}, {"note", "kept"}})})}});
    // Works in place on the map it is given. The element is fetched again afterwards, because a
    // changed one is a new map.
    mem::Mem0Memory::_normalize_created_at_bounds(filter);
    const rt::Value element = filter.get("AND").as_list()[0];
    EXPECT_EQ(element.get("created_at"), c.expected_bounds) << c.lte.repr();
    // Keys beside created_at must survive the rewriting.
    EXPECT_EQ(element.get("note"), rt::Value("kept"));
  }
}

TEST_F(MemoryHosted, SearchAndListingSendWhatTheCallerAsked) {
  auto memory = adapter();
  // Both users have a memory with "window" in it, so a single hit shows that the user filter was
  // applied.
  service->seed(rt::Map{
      {"memory", "Prefers window seats"}, {"user_id", "u1"}, {"created_at", "2024-03-01T09:00:00+00:00"}});
  service->seed(rt::Map{{"memory", "Window cleaning on Fridays"}, {"user_id", "u2"}});
  rt::Value hits = rt::run_blocking(memory->search("window seats", "u1"));
  ASSERT_EQ(hits.as_list().size(), 1u);
  // No limit was passed, so the adapter's own limit of 5 is sent.
  EXPECT_EQ(sent(0, "top_k"), rt::Value(5));
  EXPECT_EQ(sent(0, "version"), rt::Value("v2"));
  EXPECT_EQ(sent(0, "filters"), rt::Value::map({{"user_id", "u1"}}));
  // An explicit 0 is sent as 0 and does not fall back to the default.
  rt::run_blocking(memory->search("window", "u1", 0));
  EXPECT_EQ(sent(1, "top_k"), rt::Value(0));

  rt::Value dated = rt::Value::map(
      {{"AND",
        rt::Value::list({rt::Value::map({{"created_at", rt::Value::map({{"lte", "2024-03-01"}})}})})}});
  // No query means a listing. The memory dates from 09:00 on the end day itself and is still
  // found, because the bound becomes lt 2024-03-02. The missing limit turns into a page size of 5.
  EXPECT_EQ(rt::run_blocking(memory->retrieve(std::nullopt, "u1", std::nullopt, dated)).as_list().size(), 1u);
  EXPECT_EQ(service->requests().at(2).target, "/v2/memories/?page_size=5");
  // In a listing, a limit of zero or less leaves the page size out of the request, where a search
  // sends the 0.
  for (std::int64_t limit : {0, -1}) {
    rt::run_blocking(memory->retrieve(std::nullopt, "u1", limit));
    EXPECT_EQ(service->requests().back().target, "/v2/memories/");
  }
  // Limit 2 and page 3, with a null filter between them.
  rt::run_blocking(memory->retrieve(std::nullopt, "u1", 2, rt::Value(), 3));
  EXPECT_EQ(service->requests().back().target, "/v2/memories/?page=3&page_size=2");
  // Only an absent query selects the listing; an empty string still goes to the search path.
  rt::run_blocking(memory->retrieve(std::string(), "u1"));  // the empty text is a query
  EXPECT_EQ(service->requests().back().path, "/v2/memories/search/");
}

TEST_F(MemoryHosted, BothResultShapesAndOddOnesAreRead) {
  auto memory = adapter();
  // The lengths are 16 and 15 characters, on either side of the point where the search's log line
  // adds dots. The listing's line prints both without dots.
  service->seed(rt::Map{{"memory", "exactly16letters"}, {"user_id", "u1"}});
  service->seed(rt::Map{{"memory", "fifteen letters"}, {"user_id", "u1"}});
  // The service may wrap its list in "results" or send it bare; hits and log line must come out
  // the same.
  for (auto shape : {MemoryResultShape::Results, MemoryResultShape::List}) {
    service->set_result_shape(shape);
    capture.handler().clear();
    EXPECT_EQ(rt::run_blocking(memory->search("letters exactly16letters", "u1")).as_list().size(), 2u);
    EXPECT_EQ(
        capture.messages(logging::INFO).back(),
        "Mem0Memory: Retrieved 2 memories for user_id='u1': ['exactly16letters...', 'fifteen letters']");
  }
  capture.handler().clear();
  rt::run_blocking(memory->retrieve(std::nullopt, "u1"));
  EXPECT_EQ(capture.messages(logging::INFO).back(),
            "Mem0Memory: Retrieved 2 memories via get_all for user_id='u1': ['exactly16letters', 'fifteen "
            "letters']");

  capture.handler().clear();
  // A well-formed empty answer in either shape is a success that found nothing, so it must leave
  // the failure counter and the warnings alone.
  service->push_fault(ServiceFault::raw(R"({"results": []})"));
  EXPECT_EQ(rt::run_blocking(memory->search("q", "u1")), rt::make_list());
  EXPECT_EQ(capture.messages(logging::INFO).back(), "Mem0Memory: Retrieved 0 memories for user_id='u1': []");
  service->push_fault(ServiceFault::raw("[]"));
  rt::run_blocking(memory->retrieve(std::nullopt, "u1"));
  EXPECT_EQ(capture.messages(logging::INFO).back(),
            "Mem0Memory: Retrieved 0 memories via get_all for user_id='u1': []");
  EXPECT_EQ(memory->failed_reads(), 0u) << "finding nothing is no failure";
  EXPECT_TRUE(capture.messages(logging::WARNING).empty());
}

// A read the service fails (an error status, a body that is no JSON, an empty body, an answer of
// another shape, no answer in time) gives no hits, as one that finds nothing does, but is told
// apart: one warning naming the failure, and one more in failed_reads().
TEST_F(MemoryHosted, AFailingServiceGivesNoHitsAndAWarningNamingTheFailure) {
  auto memory = adapter();
  // Only the slow case waits on a short time-out: a loaded machine may take longer than that to
  // answer any of the others.
  const auto answering_within = [&](std::chrono::milliseconds timeout) {
    memory->_client = std::make_shared<ornil::mem0::MemoryClient>(
        "test-key", service->base_url(), ornil::mem0::MemoryClientOptions{.timeout = timeout});
  };
  struct Case {
    ServiceFault fault;
    std::string warning;
    bool whole;  // the whole warning, else its beginning
    std::chrono::milliseconds timeout = 30s;
  };
  const std::string search = "Mem0Memory.search ignored error: ";
  const std::string no_list = search + "the memory service's answer holds no list of memories: ";
  // The quoted answer is cut after 100 characters: the opening {"detail": " takes 12, which leaves
  // 88 of the 300 x, then "...". The slow case answers after 1500 ms against a time-out of 100 ms,
  // and only the beginning of its warning is compared.
  for (const Case& c : std::vector<Case>{
           {ServiceFault::error(500, "down"), search + "Memory service error 500: down", true},
           {ServiceFault::raw("{broken"), search + "Memory service sent a body that is not JSON: ", false},
           {ServiceFault::raw(""), search + "the memory service answered with an empty body", true},
           {ServiceFault::raw(R"({"results": null})"), no_list + R"({"results": null})", true},
           {ServiceFault::raw(R"("plain")"), no_list + R"("plain")", true},
           {ServiceFault::raw(R"({"detail": ")" + std::string(300, 'x') + "\"}"),
            no_list + R"({"detail": ")" + std::string(88, 'x') + "...", true},
           {ServiceFault::slow(1500ms), search, false, 100ms},
       }) {
    SCOPED_TRACE(c.warning);
    answering_within(c.timeout);
    capture.handler().clear();
    // Read before the fault, so each case is checked to add exactly one.
    const std::uint64_t failed = memory->failed_reads();
    service->push_fault(c.fault);
    EXPECT_EQ(rt::run_blocking(memory->search("q", "u1")), rt::make_list());
    const auto warnings = capture.messages(logging::WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    if (c.whole) {
      EXPECT_EQ(warnings[0], c.warning);
    } else {
      // rfind with position 0 looks at the start of the line only, which makes this a prefix test.
      EXPECT_EQ(warnings[0].rfind(c.warning, 0), 0u) << warnings[0];
    }
    EXPECT_EQ(memory->failed_reads(), failed + 1);
  }
  // The listing alike: the service's answer, and a filter that cannot take the user clause.
  answering_within(30s);
  // An object without any list is a failure, not an empty result.
  for (ServiceFault fault : {ServiceFault::raw("{}"), ServiceFault::error(500, "down")}) {
    capture.handler().clear();
    service->push_fault(fault);
    EXPECT_EQ(rt::run_blocking(memory->retrieve(std::nullopt, "u1")), rt::make_list());
    const auto warnings = capture.messages(logging::WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("Mem0Memory._get_all_memories ignored error: ", 0), 0u) << warnings[0];
  }
  capture.handler().clear();
  // AND holds a string, which cannot take a further clause. This failure arises in preparing the
  // request, yet it is reported and counted like a failing service.
  EXPECT_EQ(
      rt::run_blocking(memory->retrieve(std::nullopt, "u1", std::nullopt, rt::Value::map({{"AND", "x"}}))),
      rt::make_list());
  EXPECT_EQ(capture.messages(logging::WARNING).size(), 1u);
  // Seven search cases, two listing answers and one bad filter make 10.
  EXPECT_EQ(memory->failed_reads(), 10u);
  EXPECT_TRUE(capture.messages(logging::DEBUG).empty()) << "logged once, as the warning";
}

// An entry that is no memory (no mapping, or one without a memory text) would reach the prompt as a
// recalled memory made of its printed form: it is skipped, the memories beside it kept, and the
// read is told apart as the failed ones are, by one warning naming the count and one more in
// failed_reads(). The search and the listing alike.
TEST_F(MemoryHosted, EntriesThatAreNoMemoriesAreSkippedWithOneWarning) {
  auto memory = adapter();
  // Nine entries, of which two hold a text: the one with "likes tea" and the one with "content".
  // An empty text, the number 12 and a nested map do not count as text, so 7 are skipped.
  const std::string answer =
      R"([1, "two", null, {"id": 5}, {"memory": "likes tea", "id": "m1"}, {"memory": ""}, {"text": 12},)"
      R"( {"memory": {"text": "x"}}, {"content": "a content"}])";
  const rt::Value memories = rt::Value::list(
      {rt::Value::map({{"memory", "likes tea"}, {"id", "m1"}}), rt::Value::map({{"content", "a content"}})});
  struct Case {
    const char* operation;
    std::optional<std::string> query;  // none: the listing
  };
  // retrieve() with a query goes through the search and without one through the listing; the
  // operation named in the warning tells which way was taken.
  for (const Case& c : {Case{"Mem0Memory.search", "q"}, Case{"Mem0Memory._get_all_memories", std::nullopt}}) {
    SCOPED_TRACE(c.operation);
    capture.handler().clear();
    const std::uint64_t failed = memory->failed_reads();
    service->push_fault(ServiceFault::raw(answer));
    EXPECT_EQ(rt::run_blocking(memory->retrieve(c.query, "u1")), memories);
    EXPECT_EQ(capture.messages(logging::WARNING),
              std::vector<std::string>{std::string(c.operation) +
                                       " ignored error: 7 of the memory service's 9 entries hold no memory "
                                       "text and were skipped"});
    // One per read, however many entries were skipped.
    EXPECT_EQ(memory->failed_reads(), failed + 1);
    EXPECT_TRUE(any_contains(capture.messages(logging::INFO), "Retrieved 2 memories"));
  }
  // The demo's case: nothing but junk gives no memories at all.
  service->push_fault(ServiceFault::raw(R"({"results": [1, "two", null, {"id": 5}]})"));
  EXPECT_EQ(rt::run_blocking(memory->search("q", "u1")), rt::make_list());
  // One for the search, one for the listing and one for this last read.
  EXPECT_EQ(memory->failed_reads(), 3u);
}

TEST_F(MemoryHosted, AnUnauthorisedKeyIsNeverLogged) {
  // Not bound to the adapter's logger as the fixture's capture is, so that lines from other
  // loggers are looked at as well.
  ornil::testing::LogCapture everything;
  ScopedEnv wrong("MEM0_API_KEY", "sk-leaked");
  auto unauthorised = adapter();
  // A read and a write are both refused; each swallows the error, so both ways of logging it are
  // covered.
  rt::run_blocking(unauthorised->search("q", "u1"));
  rt::run_blocking(unauthorised->save_interaction("a", "b", "u1"));
  for (const auto& record : everything.handler().lines())
    EXPECT_EQ(record.find("sk-leaked"), std::string::npos) << record;
  // Shows that a refusal really was logged, without which the search for the key above would prove
  // little.
  EXPECT_TRUE(any_contains(capture.messages(logging::WARNING), "Invalid API key: ***"));
}

TEST_F(MemoryHosted, FormatHitsRendersTheBlock) {
  auto memory = adapter();
  // With no hits the result is an empty string, without the tags, so nothing is added to a prompt.
  // A limit of 0 has the same effect.
  EXPECT_EQ(memory->format_hits(rt::make_list()), "");
  EXPECT_EQ(memory->format_hits(rt::Value::list({rt::Value::map({{"memory", "x"}})}), 0, true), "");
  EXPECT_EQ(capture.messages(logging::INFO).back(), "Mem0Memory: No memories to format for prompt");
  // The entries cover the choice of text and date. An empty "memory" gives way to "text", and
  // "content" serves as well. The update date is shown only when its day differs from the creation
  // day, so the last entry reads [2024-01-01]. Plain strings and numbers are printed as they are,
  // which is more lenient than the reading of service answers.
  rt::Value hits = rt::Value::list({
      rt::Value::map({{"memory", "Prefers window seats"},
                      {"created_at", "2024-03-01T10:00:00Z"},
                      {"updated_at", "2024-03-05"}}),
      rt::Value::map({{"memory", ""}, {"text", "b"}}),
      rt::Value::map({{"content", "c"}, {"updated_at", "2024-01-01"}}),
      "x",
      rt::Value::map({{"created_at", "2024-01-01T10:00:00Z"}, {"updated_at", "2024-01-01"}, {"memory", 42}}),
  });
  EXPECT_EQ(memory->format_hits(hits),
            "<RELEVANT_MEMORY>\n- [2024-03-01 (updated 2024-03-05)] Prefers window seats\n- b\n- [updated "
            "2024-01-01] c\n"
            "- x\n- [2024-01-01] 42\n</RELEVANT_MEMORY>\n\n");
  // Limit 2 and no tags: just the lines, with no line break after the last one.
  EXPECT_EQ(memory->format_hits(hits, 2, false),
            "- [2024-03-01 (updated 2024-03-05)] Prefers window seats\n- b");
  rt::List ten;
  for (int i = 0; i < 10; ++i) ten.push_back(rt::Value::map({{"memory", "m" + std::to_string(i)}}));
  const std::string block = memory->format_hits(rt::Value(ten));
  // The opening tag gives 1 line break, the eight memories 8 and the closing tag 2, so 11. Ten
  // hits went in; without a limit, eight are shown.
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 11);  // tag, eight lines, tag, empty line
  EXPECT_EQ(capture.messages(logging::INFO).back(),
            "Mem0Memory: Formatted memory for prompt: " + block.substr(0, 100));
  // Null is not taken for an empty list.
  EXPECT_THROW(memory->format_hits(rt::Value()), rt::TypeError);
}

}  // namespace
