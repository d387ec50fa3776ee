// The tool output manager over its providers: keys, limits, expiry, the failure paths of storing
// and reading, clearing, statistics, the size estimate, the records' own operations and the summary.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/storage/providers/memory.hpp"
#include "ornil_agents/utils/langgraph/tool_output_management.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/value/json.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace langgraph = ornil_agents::utils::langgraph;
using langgraph::ToolOutput;
using langgraph::ToolOutputConfig;
using ornil_agents::storage::providers::BaseStorageProvider;
using ornil_agents::storage::providers::InMemoryStorageProvider;
using ornil_agents::storage::providers::StorageError;
using namespace std::chrono_literals;

// A provider over a map whose operations can be made to fail, recording the keys it is asked for.
class ScriptedProvider : public BaseStorageProvider {
 public:
  rt::Map data;
  std::vector<std::string> calls;  // "store <key>", "retrieve <key>", "delete <key>", "clear"
  // A hook makes its operation fail by throwing. It runs after the call has been recorded and
  // before the map is touched, so a failed operation shows up in calls but leaves data as it was.
  // An empty hook means success.
  std::function<void(const std::string&key)> fail_store, fail_retrieve, fail_delete;
  std::function<void()> fail_clear;

  void store(const std::string& key, const rt::Value& value) override {
    calls.push_back("store " + key);
    if (fail_store) fail_store(key);
    data.set(key, value);
  }
  rt::Value retrieve(const std::string& key) override {
    calls.push_back("retrieve " + key);
    if (fail_retrieve) fail_retrieve(key);
    // A missing key is reported as KeyError, which the manager tells apart from a failing store:
    // the first costs the output its record, the second does not.
    if (!data.contains(key)) throw rt::KeyError(key);
    return data.at(key);
  }
  bool exists(const std::string& key) override { return data.contains(key); }
  void delete_(const std::string& key) override {
    calls.push_back("delete " + key);
    if (fail_delete) fail_delete(key);
    data.erase(key);
  }
  std::vector<std::string> list_keys(const std::string&) override { return data.keys(); }
  void clear() override {
    calls.push_back("clear");
    if (fail_clear) fail_clear();
    data.clear();
  }
};

class ToolOutputManager : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager logging;
  ornil::testing::LogCapture capture;
  // Time moves when a test advances this clock and not otherwise, so ages and timestamps are
  // exact.
  rt::clock::TestClock clock{rt::clock::WallTime(std::chrono::seconds(1'700'000'000))};
  // Must stay declared before manager, whose initializer uses it; members are initialized in the
  // order of declaration.
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  std::unique_ptr<langgraph::ToolOutputManager> manager = with_config({.storage_provider = provider});

  static std::unique_ptr<langgraph::ToolOutputManager> with_config(ToolOutputConfig config) {
    return std::make_unique<langgraph::ToolOutputManager>(std::move(config));
  }
  // Stores one output and then moves the clock on, by default one second, so that successive
  // outputs get different timestamps and their order by age is definite. If store_output throws,
  // the clock stays where it is.
  void store(const std::string& call_id, rt::Value data = rt::Value("data"), const std::string& thread = "t1",
             std::chrono::seconds later = 1s) {
    manager->store_output({.call_id = call_id,
                           .tool_name = "report",
                           .data = std::move(data),
                           .tool_args = {},
                           .thread_id = thread});
    clock.advance(later);
  }
  // Picks the recorded calls that begin with the operation's name, in the order they were made.
  std::vector<std::string> calls_of(const std::string& operation) const {
    std::vector<std::string> out;
    for (const std::string& call : provider->calls)
      if (call.rfind(operation, 0) == 0) out.push_back(call);
    return out;
  }
  rt::Value stats(const char* key) const { return manager->get_storage_stats().get(key); }
};

TEST_F(ToolOutputManager, EachThreadAndCallHasAKeyOfItsOwn) {
  // A key is the thread, a colon and the call id, with special characters in both parts
  // percent-encoded. A colon inside a part becomes %3A, so the one bare colon is the separator:
  // ("a:b", "c") gives a%3Ab:c and ("a", "b:c") gives a:b%3Ac. The percent sign is itself encoded,
  // so ready-made escapes in an id cannot imitate another key.
  const struct {
    std::string thread, call, key;
  } cases[] = {
      {"t1", "call_1", "t1:call_1"},   {"a:b", "c", "a%3Ab:c"},      {"a", "b:c", "a:b%3Ac"},
      {"../x/y", "c", "..%2Fx%2Fy:c"}, {"50%", "c\n", "50%25:c%0A"}, {"", "c", ":c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(langgraph::tool_output_storage_key(c.thread, c.call), c.key);
    // The thread's name is stored as the data, so that the reads after the loop show whose output
    // came back.
    store(c.call, rt::Value(c.thread), c.thread);
    EXPECT_EQ(provider->calls.back(), "store " + c.key);
  }
  // ("a:b", "c") and ("a", "b:c") no longer share data.
  EXPECT_EQ(manager->get_output("c", "a:b")->data, rt::Value("a:b"));
  EXPECT_EQ(manager->get_output("b:c", "a")->data, rt::Value("a"));
  EXPECT_EQ(manager->_get_storage_key("t1", "call_1"), "t1:call_1");
}

TEST_F(ToolOutputManager, AFailedStoreKeepsWhatWasStoredAndReportsTheProvidersError) {
  // With a limit of 2, the two stores below fill the manager, so the later failures cover both a
  // replacement and a store that would have to evict.
  manager = with_config({.max_stored_outputs = 2, .storage_provider = provider});
  store("old");
  store("call_1", rt::Value("first"));
  provider->fail_store = [](const std::string&) { throw StorageError("disk full"); };
  capture.handler().clear();
  EXPECT_THROW(store("call_1", rt::Value("second")), StorageError);  // a replacement
  EXPECT_THROW(store("new"), StorageError);                          // at the limit
  // A failed store is logged twice, first by the kind of error and then in general terms, before
  // the exception reaches the caller.
  EXPECT_EQ(capture.messages(rt::logging::ERROR),
            (std::vector<std::string>{"Storage error for call_1 in thread t1: disk full",
                                      "Failed to store tool output for call_1 in thread t1: disk full",
                                      "Storage error for new in thread t1: disk full",
                                      "Failed to store tool output for new in thread t1: disk full"}));
  // The overwrite warning and the eviction wait until the provider has accepted the new data.
  // Doing either earlier would announce or cause a loss for a store that never happened.
  EXPECT_TRUE(capture.messages(rt::logging::WARNING).empty());
  EXPECT_TRUE(calls_of("delete").empty());
  EXPECT_EQ(manager->get_output("call_1", "t1")->data, rt::Value("first"));
  EXPECT_TRUE(manager->get_output("old", "t1"));
  EXPECT_EQ(stats("total_outputs"), rt::Value(2));

  // An exception that is not a StorageError is logged as unexpected but reaches the caller with
  // its own type.
  provider->fail_store = [](const std::string&) { throw rt::ConnectionError("unreachable"); };
  capture.handler().clear();
  EXPECT_THROW(store("call_1"), rt::ConnectionError);
  EXPECT_EQ(capture.messages(rt::logging::ERROR),
            (std::vector<std::string>{"Unexpected error storing output for call_1 in thread t1: unreachable",
                                      "Failed to store tool output for call_1 in thread t1: unreachable"}));
}

TEST_F(ToolOutputManager, AReplacementMovesLastAndBooksTheNewSize) {
  store("a", rt::Value("12345"));
  store("b", rt::Value("1"));
  capture.handler().clear();
  store("a", rt::Value("12"));
  EXPECT_EQ(capture.messages(rt::logging::WARNING),
            std::vector<std::string>{"Overwriting existing tool output for call_id: a in thread: t1"});
  EXPECT_TRUE(calls_of("delete").empty());  // the new data took the old one's key
  EXPECT_EQ(provider->data.get("t1:a"), rt::Value("12"));
  // The sizes were 5 and 1, 6 in total. Replacing "12345" by "12" takes off 5 and adds 2, which
  // leaves 3.
  EXPECT_EQ(stats("total_size_bytes"), rt::Value(3));
  EXPECT_EQ(stats("total_outputs"), rt::Value(2));
  const rt::Value summary = rt::parse_json(manager->generate_summary("t1"));
  // The summary lists the newest first. The replacement has a fresh timestamp, so "a" now comes
  // before "b" although it was first stored earlier.
  EXPECT_EQ(summary.as_list()[0].get("reference"), rt::Value("$tool_output.a"));  // newest
}

TEST_F(ToolOutputManager, TheLimitEvictsTheOldestOtherOutputOncePerStore) {
  // The limit counts outputs of all threads together: a, b and c fill it from two threads, and
  // storing d pushes out a.
  manager = with_config({.max_stored_outputs = 3, .storage_provider = provider});
  store("a", rt::Value("a"), "t1", 0s);  // a and b share a timestamp: a is met first
  store("b", rt::Value("b"), "t2");
  store("c");
  store("d");
  EXPECT_FALSE(manager->get_output("a", "t1"));
  EXPECT_TRUE(manager->get_output("b", "t2"));
  EXPECT_EQ(calls_of("delete"), std::vector<std::string>{"delete t1:a"});
  // The call id already has a record, so the count stays at three and no room has to be made.
  store("c", rt::Value("again"));  // a replacement at the limit evicts nothing
  EXPECT_EQ(calls_of("delete").size(), 1u);

  // The limit is read from config at every store, so a change takes effect on the next one. b, c
  // and d are held, c being renewed by its replacement; storing e removes just the oldest, b, and
  // leaves c, d and e, still above the new limit of 1.
  manager->config.max_stored_outputs = 1;  // lowered: one out, one in
  store("e");
  EXPECT_EQ(stats("total_outputs"), rt::Value(3));
  EXPECT_FALSE(manager->get_output("b", "t2"));

  // An output without a thread id cannot be evicted; the one after it goes instead.
  manager = with_config({.max_stored_outputs = 2, .storage_provider = provider});
  // x is the oldest output and would be the one to go when z arrives, but its thread id is empty,
  // so y is evicted and x and z remain.
  store("x", rt::Value("x"), "");
  store("y");
  store("z");
  EXPECT_TRUE(manager->get_output("x", ""));
  EXPECT_FALSE(manager->get_output("y", "t1"));
  EXPECT_TRUE(manager->get_output("z", "t1"));
}

TEST_F(ToolOutputManager, TheSweepRemovesOutputsOlderThanTheLimitEveryIntervalStores) {
  // The sweep runs on every third successful store. At the third one the clock stands at 121
  // seconds: "old" was stored at 0 and is 121 seconds old, "exact" was stored at 61 and is exactly
  // 60, which is not over the limit of one minute.
  manager = with_config({.max_age_minutes = 1, .cleanup_interval = 3, .storage_provider = provider});
  store("old", rt::Value("x"), "t1", 61s);
  store("exact", rt::Value("x"), "t2", 60s);  // exactly the age limit: kept
  // At 121 seconds this output is past its limit, yet it can still be read: age is enforced by the
  // sweep, not by get_output.
  EXPECT_TRUE(manager->get_output("old", "t1"));
  store("third", rt::Value("x"), "t1", 0s);  // the third store sweeps
  EXPECT_FALSE(manager->get_output("old", "t1"));
  EXPECT_TRUE(manager->get_output("exact", "t2"));
  EXPECT_TRUE(manager->get_output("third", "t1"));

  provider->fail_store = [](const std::string&) { throw StorageError("no"); };
  // Makes everything stored so far expired, so that the next sweep, whenever it comes, is visible.
  clock.advance(10min);
  EXPECT_THROW(store("failed"), StorageError);  // failed stores do not count towards a sweep
  provider->fail_store = nullptr;
  // These are the fourth and fifth successful stores. Had the failed one counted, "fifth" would
  // have been the sixth and would have swept "exact".
  store("fourth");
  store("fifth");
  EXPECT_TRUE(manager->get_output("exact", "t2"));
  store("sixth");
  EXPECT_FALSE(manager->get_output("exact", "t2"));

  // An interval of 0 turns sweeping off, so even an age limit of 0 minutes removes nothing.
  manager = with_config({.max_age_minutes = 0, .cleanup_interval = 0, .storage_provider = provider});
  store("kept", rt::Value("x"), "t1", 10min);
  store("never swept");
  EXPECT_TRUE(manager->get_output("kept", "t1"));
}

TEST_F(ToolOutputManager, ReadFailuresGiveNoneAndOnlyLostDataDropsTheRecord) {
  store("lost");
  store("flaky");
  store("odd");
  // Removes the data behind the manager's back. The manager still has its record, and finds out
  // about the loss on the next read.
  provider->data.erase("t1:lost");
  // The three reads fail in three ways: "lost" passes this hook and meets the KeyError for a
  // missing key, "flaky" meets a StorageError and "odd" another exception. The caller gets an
  // empty result in each case; the difference lies in the log and in whether the record is kept.
  provider->fail_retrieve = [](const std::string& key) {
    if (key == "t1:flaky") throw StorageError("timed out");
    if (key == "t1:odd") throw rt::ValueError("garbled");
  };
  capture.handler().clear();
  EXPECT_FALSE(manager->get_output("lost", "t1"));
  EXPECT_FALSE(manager->get_output("flaky", "t1"));
  EXPECT_FALSE(manager->get_output("odd", "t1"));
  EXPECT_EQ(capture.messages(rt::logging::WARNING),
            std::vector<std::string>{"Data missing for lost in thread t1, cleaning up metadata"});
  EXPECT_EQ(capture.messages(rt::logging::ERROR),
            (std::vector<std::string>{"Storage error retrieving flaky from thread t1: timed out",
                                      "Unexpected error retrieving odd from thread t1: garbled"}));
  EXPECT_EQ(stats("total_outputs"), rt::Value(2));
  EXPECT_EQ(stats("total_size_bytes"), rt::Value(12));  // the lost output's size stays booked

  provider->fail_retrieve = nullptr;
  EXPECT_TRUE(manager->get_output("flaky", "t1"));  // the record stayed, so it is tried again
  capture.handler().clear();
  // The first read dropped the record, so this one ends at the manager's own lookup and leaves
  // just a debug message, not a second warning.
  EXPECT_FALSE(manager->get_output("lost", "t1"));
  EXPECT_EQ(capture.messages(rt::logging::DEBUG),
            std::vector<std::string>{"Call ID lost not found in thread t1"});
  EXPECT_FALSE(manager->get_output("flaky", "t9"));  // never another thread
}

TEST_F(ToolOutputManager, PresenceLooksAtOneThreadOrAtAll) {
  EXPECT_FALSE(manager->has_outputs());
  store("a", rt::Value("x"), "t1");
  EXPECT_TRUE(manager->has_outputs("t1"));
  // Here an empty thread id asks about all threads, as leaving the argument out does. In
  // get_output, by contrast, an empty id names a thread of its own.
  EXPECT_TRUE(manager->has_outputs(""));
  EXPECT_TRUE(manager->has_outputs());
  EXPECT_FALSE(manager->has_outputs("t2"));
  // Reading the lost output removes its record. It was the thread's last one, so both the question
  // about t1 and the one about all threads now give false.
  provider->data.clear();
  manager->get_output("a", "t1");  // lost: the thread is empty now
  EXPECT_FALSE(manager->has_outputs("t1"));
  EXPECT_FALSE(manager->has_outputs());
}

TEST_F(ToolOutputManager, ClearingEmptiesTheProviderOrDeletesEachTrackedKey) {
  auto memory = std::make_shared<InMemoryStorageProvider>();
  manager = with_config({.storage_provider = memory});
  store("a");
  // Stored past the manager, so it has no record there; it shows that clearing empties the
  // provider itself and does not go through the tracked outputs.
  memory->store("untracked", rt::Value(1));
  manager->clear_all();
  EXPECT_EQ(memory->count(), 0);  // a shared in-memory provider is emptied whole
  EXPECT_EQ(stats("total_outputs"), rt::Value(0));

  manager = with_config({.storage_provider = provider});
  store("a", rt::Value("x"), "t1");
  store("b", rt::Value("x"), "t2");
  store("c", rt::Value("x"), "t2");
  // NotImplementedError tells the manager that the provider has no bulk clear, and it goes over to
  // deleting the tracked keys one by one, thread by thread.
  provider->fail_clear = [] { throw rt::NotImplementedError("no batch clear"); };
  // One refused delete gets a warning and the loop carries on with t2:c. The manager forgets t2:b
  // as well, so no record and no booked size remain.
  provider->fail_delete = [](const std::string& key) {
    if (key == "t2:b") throw rt::ConnectionError("refused");
  };
  provider->calls.clear();
  capture.handler().clear();
  manager->clear_all();
  EXPECT_EQ(provider->calls,
            (std::vector<std::string>{"clear", "delete t1:a", "delete t2:b", "delete t2:c"}));
  EXPECT_EQ(capture.messages(rt::logging::WARNING),
            std::vector<std::string>{"Failed to delete b from thread t2 during clear_all: refused"});
  EXPECT_EQ(capture.messages(rt::logging::INFO), std::vector<std::string>{"Cleared all stored outputs"});
  EXPECT_FALSE(manager->has_outputs());
  EXPECT_EQ(stats("total_size_bytes"), rt::Value(0));

  store("d");
  // A different error from clear is logged and not thrown, and the manager's records are dropped
  // even so.
  provider->fail_clear = [] { throw rt::ConnectionError("down"); };
  capture.handler().clear();
  manager->clear_all();
  EXPECT_EQ(capture.messages(rt::logging::ERROR), std::vector<std::string>{"Failed to clear storage: down"});
  EXPECT_FALSE(manager->has_outputs());
}

TEST_F(ToolOutputManager, StatisticsCountOnTheProvidersSide) {
  struct DerivedMemory : InMemoryStorageProvider {};
  // Covers no provider at all, for which the manager makes an in-memory one, a class derived from
  // the in-memory provider, and an unrelated one. The derived class counts as memory by
  // inheritance but is reported under its own name.
  const struct {
    std::shared_ptr<BaseStorageProvider> provider;
    std::string type;
    bool external;
  } cases[] = {{nullptr, "InMemoryStorageProvider", false},
               {std::make_shared<DerivedMemory>(), "DerivedMemory", false},
               {provider, "ScriptedProvider", true}};
  for (const auto& c : cases) {
    manager = with_config({.storage_provider = c.provider});
    EXPECT_EQ(manager->_is_external_storage(), c.external) << c.type;
    store("a", rt::Value("abc"));
    store("b", rt::Value("de"), "t2");
    const rt::Map stats = manager->get_storage_stats();
    // The keys are compared as a vector, so their order is part of what is checked.
    EXPECT_EQ(stats.keys(),
              (std::vector<std::string>{"total_outputs", "total_size_bytes", "external_storage_count",
                                        "memory_storage_count", "storage_provider_type"}));
    EXPECT_EQ(stats.get("total_outputs"), rt::Value(2));
    // "abc" and "de" come to 3 + 2 bytes, whichever provider holds them.
    EXPECT_EQ(stats.get("total_size_bytes"), rt::Value(5));
    EXPECT_EQ(stats.get("external_storage_count"), rt::Value(c.external ? 2 : 0)) << c.type;
    EXPECT_EQ(stats.get("memory_storage_count"), rt::Value(c.external ? 0 : 2)) << c.type;
    EXPECT_EQ(stats.get("storage_provider_type"), rt::Value(c.type));
  }
}

TEST_F(ToolOutputManager, SizesAreUtf8OrAsciiJsonOrTheTextForm) {
  const struct {
    rt::Value data;
    std::int64_t size;
  } cases[] = {
      {rt::Value("abc"), 3},
      {rt::Value("\xC3\xA9"), 2},
      {rt::Value("\xE4\xB8\xAD\xE6\x96\x87"), 6},
      {rt::Value::map({{"a", 1}}), 8},
      {rt::Value::list({1, 2}), 6},
      {rt::make_map(), 2},
      {rt::make_list(), 2},
      {rt::Value::map({{"k", "\xC3\xA9"}}), 15},
      {rt::Value::list({rt::Bytes("x")}), 8},  // ["b'x'"]: written as its text form
      {rt::Value(42), 2 + 49},
      {rt::Value(), 4 + 49},
      {rt::Value(rt::Bytes("ab")), 5 + 49},
  };
  for (const auto& c : cases)
    EXPECT_EQ(langgraph::ToolOutputManager::_calculate_size(c.data), c.size) << c.data.repr();
}

TEST_F(ToolOutputManager, TheSummaryShowsTheNewestWithWhatIsKnownOfThem) {
  // The helper's one-second steps make call_11 the newest. Without a given limit the summary stops
  // at ten entries, call_11 down to call_2, and leaves out call_1 and call_0.
  for (int i = 0; i < 12; ++i) store("call_" + std::to_string(i), rt::Value(i));
  const rt::Value ten = rt::parse_json(manager->generate_summary("t1"));
  ASSERT_EQ(ten.as_list().size(), 10u);
  EXPECT_EQ(ten.as_list()[0].get("reference"), rt::Value("$tool_output.call_11"));
  EXPECT_EQ(ten.as_list()[9].get("reference"), rt::Value("$tool_output.call_2"));
  EXPECT_EQ(ten.as_list()[0].get("data_preview"), rt::Value("11"));  // read back from the provider

  // Calls the manager directly because the store helper sets neither a description nor an agent
  // name.
  manager->store_output({.call_id = "described",
                         .tool_name = "caf\xC3\xA9",
                         .data = rt::Value("x"),
                         .tool_args = {},
                         .thread_id = "t2",
                         .description = "rows",
                         .agent_name = "writer"});
  // Puts the next output one second later, so that it comes first in the summary.
  clock.advance(1s);
  store("unreadable", rt::Value("y"), "t2");
  provider->fail_retrieve = [](const std::string& key) {
    if (key == "t2:unreadable") throw StorageError("gone dark");
  };
  EXPECT_EQ(
      manager->generate_summary("t2"),
      "[\n  {\n    \"reference\": \"$tool_output.unreadable\",\n    \"tool\": \"report\"\n  },\n  {\n"
      "    \"reference\": \"$tool_output.described\",\n    \"tool\": \"caf\\u00e9\",\n"
      "    \"description\": \"rows\",\n    \"agent\": \"writer\",\n    \"data_preview\": \"x\"\n  }\n]");
  // A thread without outputs gives an empty JSON list, so the result can be parsed in this case
  // too.
  EXPECT_EQ(manager->generate_summary("nobody"), "[]");
}

TEST_F(ToolOutputManager, RecordsPreviewTheirDataCutToTheLength) {
  // Builds a record that carries its own data, so the preview is made without asking a provider.
  const auto preview = [](rt::Value data, std::size_t max_length) {
    return ToolOutput{.call_id = "c",
                      .tool_name = "t",
                      .timestamp = {},
                      .size_bytes = 0,
                      .tool_args = {},
                      .data = std::move(data)}
        .get_data_preview(max_length);
  };
  // The text is cut only when it is longer than the limit, and the dots come on top of it: 500
  // characters at a limit of 200 give 200 + 3 = 203. At a limit of 0 an empty text has nothing to
  // cut and stays empty, while "x" becomes the dots alone.
  EXPECT_EQ(preview(rt::Value("abc"), 3), "abc");
  EXPECT_EQ(preview(rt::Value("abc"), 2), "ab...");
  EXPECT_EQ(preview(rt::Value(""), 0), "");
  EXPECT_EQ(preview(rt::Value("x"), 0), "...");
  EXPECT_EQ(preview(rt::Value(std::string(500, 'z')), 200)->size(), 203u);
  EXPECT_EQ(preview(rt::Value(12), 200), "12");

  // Leaves data unset, so this record has to fetch its data for a preview.
  const ToolOutput metadata{
      .call_id = "c", .tool_name = "t", .timestamp = rt::clock::now(), .size_bytes = 0, .tool_args = {}};
  EXPECT_TRUE(metadata.is_metadata_only());
  // Fetching takes both a provider and a thread id. If either is absent the preview is empty and
  // the provider is not asked, as the check on its calls confirms.
  EXPECT_EQ(metadata.get_data_preview(200, nullptr, "t1"), std::nullopt);
  EXPECT_EQ(metadata.get_data_preview(200, provider.get(), std::nullopt), std::nullopt);
  EXPECT_TRUE(provider->calls.empty());
  EXPECT_EQ(metadata.get_data_preview(200, provider.get(), ""), std::nullopt);  // an empty thread is a thread
  // The empty thread gives the key ":c", and the KeyError for the missing data turns into an empty
  // preview instead of reaching the caller.
  EXPECT_EQ(provider->calls, std::vector<std::string>{"retrieve :c"});
  provider->data.set(":c", rt::Value("found"));
  EXPECT_EQ(metadata.get_data_preview(200, provider.get(), ""), "found");

  // An empty string is data, whereas an empty Value is not. with_data returns a new record and
  // leaves the one it is called on unchanged.
  const ToolOutput full = metadata.with_data(rt::Value(""));
  EXPECT_FALSE(full.is_metadata_only());
  EXPECT_TRUE(metadata.is_metadata_only());
  EXPECT_TRUE(metadata.with_data(rt::Value()).is_metadata_only());
  // An age of exactly the limit is not expired; one nanosecond more is. The sweep draws the same
  // line.
  clock.advance(1min);
  EXPECT_FALSE(metadata.is_expired(1min));
  clock.advance(1ns);
  EXPECT_TRUE(metadata.is_expired(1min));
}

TEST_F(ToolOutputManager, ArgumentPreviewsKeepFiveOfEachAndCutLongTexts) {
  using M = langgraph::ToolOutputManager;
  EXPECT_EQ(M::_truncate_string(std::string(100, 'a')), std::string(100, 'a'));
  // Here the limit of 100 includes the dots: 101 characters become 97 plus 3. The data preview
  // above adds its dots beyond the limit.
  EXPECT_EQ(M::_truncate_string(std::string(101, 'a')), std::string(97, 'a') + "...");
  const rt::List seven = {1, 2, 3, 4, 5, 6, 7};
  // The first five elements stay and one text element tells how many were left out, 7 - 5 = 2. The
  // word after the number is the label passed in.
  EXPECT_EQ(M::_truncate_collection(seven, "items"), (rt::List{1, 2, 3, 4, 5, "... and 2 more items"}));
  // Six entries go one past the limit of five, and the fifth holds a long text, so one call shows
  // both the cut in number and the cut in length.
  rt::Map six{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", rt::Value(std::string(120, 'x'))}, {"f", 6}};
  const rt::Map args = M::_format_tool_args(six);
  // The entries left out are replaced by a single one under the key "...", placed last, whose
  // value gives their number.
  EXPECT_EQ(args.keys(), (std::vector<std::string>{"a", "b", "c", "d", "e", "..."}));
  EXPECT_EQ(args.get("..."), rt::Value("and 1 more args"));
  EXPECT_EQ(args.get("e").as_text().size(), 100u);
  // The same cut for a map nested inside an argument, differing in the word "keys" in place of
  // "args".
  EXPECT_EQ(M::_truncate_dict(six).get("..."), rt::Value("and 1 more keys"));
  // With nothing left out no marker is added, so empty arguments stay empty.
  EXPECT_TRUE(M::_format_tool_args({}).empty());
  // A number has nothing to shorten and comes back as a number, not as text.
  EXPECT_EQ(M::_truncate_value(rt::Value(7)), rt::Value(7));
}

}  // namespace
