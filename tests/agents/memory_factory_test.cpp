/*
 * Exercises the registry that turns a backend name into a memory adapter, with backends registered
 * either as a pair of hooks or as a "module:Class" path. The registry is reached through static
 * functions and outlives a single test, so the fixture takes its own names out again. Most
 * failures go through failure(), which turns a raised error into text to compare, while the
 * captured log shows which failures leave a line. The adapter reads its key and address from the
 * environment, so these are set before it is created.
 */
#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ornil_agents/memory.hpp"
#include "ornil_agents/memory/mem0_memory.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/fakes/fake_memory_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;
namespace mem = ornil_agents::memory;
using ornil::testing::ScopedEnv;

constexpr const char* kMem0Module = "ornil_agents.memory.mem0_memory";

// An adapter that stores nothing but the options it was built with, so a test can see what the
// factory handed over. It leaves search and the other optional methods to the base class, which is
// what TheBaseAdapterOffersNothing relies on.
class KeptOptions : public mem::BaseMemory {
 public:
  explicit KeptOptions(rt::Map options) : options(std::move(options)) {}
  rt::Value get_messages() override { return rt::make_list(); }
  rt::Awaitable<void> add_message(rt::Value) override { co_return; }
  void clear() override {}
  std::string type_name() const override { return "KeptOptions"; }
  rt::Map options;
};

class MemoryFactory : public ::testing::Test {
 protected:
  // A name left registered would reach later tests in the same process: CreatesAdaptersByName
  // starts by expecting "probe" to be unknown.
  ~MemoryFactory() override {
    mem::MemoryFactory::unregister_backend("probe");
    mem::MemoryFactory::unregister_backend("path");
  }
  // The error a create raises, as "<type>: <text>".
  std::string failure(const std::string& backend, const rt::Map& options = {}) {
    // An error that is no rt::Error is not caught here and fails the test by itself. The adapter
    // made on success is dropped at once.
    try {
      mem::MemoryFactory::create(backend, options);
    } catch (const rt::Error& e) {
      return std::string(e.type_name()) + ": " + e.what();
    }
    return "(created)";
  }

  // Members are destroyed in reverse order, so the capture goes before the manager.
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
};

TEST_F(MemoryFactory, CreatesAdaptersByName) {
  EXPECT_EQ(failure("probe"), "ValueError: Unknown memory backend: probe");
  int checks = 0;
  // The check holds a reference to the local counter, so this registration must not be used once
  // the test body has ended; the fixture's destructor removes it.
  mem::MemoryFactory::register_backend(
      "probe", {.validate_env = [&] { ++checks; },
                .create = [](const rt::Map& options) { return std::make_shared<KeptOptions>(options); }});
  auto memory = mem::MemoryFactory::create("probe", rt::Map{{"limit", 5}, {"max_chars", 1500}});
  // Counted before the second create below, so the number stands for a single create.
  EXPECT_EQ(checks, 1);
  auto kept = std::dynamic_pointer_cast<KeptOptions>(memory);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->options.keys(), (std::vector<std::string>{"limit", "max_chars"}));
  EXPECT_TRUE(capture.messages(logging::ERROR).empty());
  // A count of 1 on the returned pointer also shows that the registry keeps no reference; a cached
  // adapter would count at least 2.
  EXPECT_EQ(mem::MemoryFactory::create("probe").use_count(), 1);  // a new adapter each time
}

TEST_F(MemoryFactory, FailuresAreLoggedAndRaisedAgain) {
  // The check throws, so the null-returning create hook is never reached.
  mem::MemoryFactory::register_backend("probe",
                                       {.validate_env = [] { throw rt::ValueError("KEY is required"); },
                                        .create = [](const rt::Map&) -> mem::MemoryPtr { return nullptr; }});
  EXPECT_THROW(mem::MemoryFactory::create("probe"), rt::ValueError);
  EXPECT_EQ(
      capture.messages(logging::ERROR),
      std::vector<std::string>{"MemoryFactory: environment validation failed for 'probe': KEY is required"});

  // The log comparisons are exact, so the lines of the first failure have to go first.
  capture.handler().clear();
  // Registering a name again replaces its hooks. A null check is skipped, and the failure now
  // comes from the create step, with a log line of its own wording.
  mem::MemoryFactory::register_backend(
      "probe", {.validate_env = nullptr,
                .create = [](const rt::Map&) -> mem::MemoryPtr { throw rt::RuntimeError("no client"); }});
  EXPECT_THROW(mem::MemoryFactory::create("probe"), rt::RuntimeError);
  EXPECT_EQ(capture.messages(logging::ERROR),
            std::vector<std::string>{"MemoryFactory: failed to create memory adapter 'probe': no client"});
}

TEST_F(MemoryFactory, TheBaseAdapterOffersNothing) {
  KeptOptions memory{rt::Map{}};
  EXPECT_FALSE(memory.offers(mem::MemoryMethod::SEARCH));
  EXPECT_FALSE(memory.offers(mem::MemoryMethod::SAVE_INTERACTION));
  // The call is run to its end inside the macro, so the error is caught whether it is raised at
  // the call or when the awaitable runs.
  EXPECT_THROW(rt::run_blocking(memory.search("q", "u")), rt::NotImplementedError);
  EXPECT_EQ(mem::MemoryDefaults::AGENT_ID_PREFIX, "agent-");
}

TEST_F(MemoryFactory, TheHostedAdapterLoadsOnItsFirstCreate) {
  EXPECT_EQ(mem::MemoryFactory::BACKENDS(),
            (std::map<std::string, std::string>{{"mem0", "ornil_agents.memory.mem0_memory:Mem0Memory"}}));
  // Under ctest each test is a process of its own, so nothing is loaded yet; a run of the whole
  // binary may have loaded the module in an earlier test.
  const std::vector<std::string> before = mem::MemoryFactory::loaded_modules();
  // Names are matched exactly: another case or a trailing blank makes a name unknown. Such a
  // failure writes no log line and loads no module.
  for (const char* name : {"Mem0", "MEM0", "mem0 ", "redis"})
    EXPECT_EQ(failure(name), std::string("ValueError: Unknown memory backend: ") + name);
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(mem::MemoryFactory::loaded_modules(), before);

  ornil::fakes::ServerThread<ornil::fakes::FakeMemoryServer> service;
  ScopedEnv key("MEM0_API_KEY", "test-key");
  ScopedEnv url("MEM0_BASE_URL", service->base_url());
  auto memory = std::dynamic_pointer_cast<mem::Mem0Memory>(
      mem::MemoryFactory::create("mem0", rt::Map{{"limit", 3}, {"max_chars", 40}}));
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->limit, 3);
  EXPECT_EQ(memory->max_chars, 40);
  const std::vector<std::string> loaded = mem::MemoryFactory::loaded_modules();
  // Earlier tests may have loaded modules too, so the name is counted here and the whole list is
  // compared only when it was empty before.
  EXPECT_EQ(std::count(loaded.begin(), loaded.end(), kMem0Module), 1);
  if (before.empty()) {
    EXPECT_EQ(loaded, std::vector<std::string>{kMem0Module});
  }
  auto defaults = std::dynamic_pointer_cast<mem::Mem0Memory>(mem::MemoryFactory::create("mem0"));
  EXPECT_EQ(defaults->limit, 5);
  EXPECT_EQ(defaults->max_chars, 1500);
  EXPECT_TRUE(defaults->namespace_.is_null());
  EXPECT_EQ(mem::MemoryFactory::loaded_modules(), loaded);  // stays loaded, loaded once
}

TEST_F(MemoryFactory, HostedFailuresAreLoggedWithoutTrace) {
  ScopedEnv unset("MEM0_API_KEY", std::nullopt);
  EXPECT_EQ(failure("mem0"),
            "ValueError: MEM0_API_KEY is required but not set. Add it to your .env file and environment.");
  EXPECT_EQ(
      capture.messages(logging::ERROR),
      std::vector<std::string>{"MemoryFactory: environment validation failed for 'mem0': MEM0_API_KEY is "
                               "required but not set. Add it to your .env file and environment."});
  // The record carries the message alone, with no exception attached.
  EXPECT_FALSE(capture.handler().records().back().exc_info);
  EXPECT_TRUE(capture.messages(logging::INFO).empty());  // the constructor never ran

  capture.handler().clear();
  // With a key present the environment check passes, so the next failure comes from the
  // constructor, which takes 'limit' and refuses 'colour'.
  ScopedEnv key("MEM0_API_KEY", "k");
  EXPECT_EQ(failure("mem0", rt::Map{{"limit", 5}, {"colour", "red"}}),
            "TypeError: Mem0Memory() got an unexpected keyword argument 'colour'");
  EXPECT_EQ(
      capture.messages(logging::ERROR),
      std::vector<std::string>{"MemoryFactory: failed to create memory adapter 'mem0': Mem0Memory() got an "
                               "unexpected keyword argument 'colour'"});
}

TEST_F(MemoryFactory, ClassPathsFailInThreeDistinctWays) {
  struct Case {
    const char* path;
    std::string error;
  } cases[] = {
      {"ornil_agents.memory.mem0_memory.Mem0Memory", "ValueError"},
      {"no.such.module:Memory", "ModuleNotFoundError"},
      {"ornil_agents.memory.mem0_memory:Nope", "AttributeError"},
      {"ornil_agents.memory.mem0_memory:Mem0Memory:extra", "AttributeError"},  // split at the first ":"
  };
  for (const auto& c : cases) {
    // A bad path is accepted at registration; the error comes at create, when the path is
    // resolved.
    mem::MemoryFactory::register_backend("path", std::string(c.path));
    const std::string text = failure("path");
    // Compares the part before the first colon, the type name. "(created)" has no colon and would
    // be compared whole, so an unexpected success shows up as a mismatch.
    EXPECT_EQ(text.substr(0, text.find(':')), c.error) << c.path;
  }
  EXPECT_THROW(mem::MemoryFactory::_import_class("no.such.module:Memory"), rt::ModuleNotFoundError);
  // Path errors are raised without a log line, unlike a failed environment check or constructor.
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_NO_THROW(mem::MemoryFactory::_import_class("ornil_agents.memory.mem0_memory:Mem0Memory"));
}

}  // namespace
