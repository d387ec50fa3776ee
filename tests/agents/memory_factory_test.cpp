#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ornil_agents/memory/base.hpp"
#include "ornil_agents/memory/constants.hpp"
#include "ornil_agents/memory/factory.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;
using namespace ornil_agents::memory;

class KeptOptions : public BaseMemory {
 public:
  explicit KeptOptions(rt::Map options) : options(std::move(options)) {}
  std::string type_name() const override { return "KeptOptions"; }
  rt::Map options;
};

class MemoryFactoryTest : public ::testing::Test {
 protected:
  ~MemoryFactoryTest() override { MemoryFactory::unregister_backend("probe"); }
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
};

TEST_F(MemoryFactoryTest, CreatesAdaptersByName) {
  try {
    MemoryFactory::create("probe");
    FAIL();
  } catch (const rt::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "Unknown memory backend: probe");
  }
  int checks = 0;
  MemoryFactory::register_backend(
      "probe", {.validate_env = [&] { ++checks; },
                .create = [](const rt::Map& options) { return std::make_shared<KeptOptions>(options); }});
  auto memory = MemoryFactory::create("probe", rt::Map{{"limit", 5}, {"max_chars", 1500}});
  EXPECT_EQ(checks, 1);
  auto kept = std::dynamic_pointer_cast<KeptOptions>(memory);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->options.keys(), (std::vector<std::string>{"limit", "max_chars"}));
  EXPECT_TRUE(capture.messages(logging::ERROR).empty());
  EXPECT_EQ(MemoryFactory::create("probe").use_count(), 1);  // a new adapter each time
}

TEST_F(MemoryFactoryTest, FailuresAreLoggedAndRaisedAgain) {
  MemoryFactory::register_backend("probe", {.validate_env = [] { throw rt::ValueError("KEY is required"); },
                                            .create = [](const rt::Map&) -> MemoryPtr { return nullptr; }});
  EXPECT_THROW(MemoryFactory::create("probe"), rt::ValueError);
  EXPECT_EQ(
      capture.messages(logging::ERROR),
      std::vector<std::string>{"MemoryFactory: environment validation failed for 'probe': KEY is required"});

  capture.handler().clear();
  MemoryFactory::register_backend(
      "probe", {.validate_env = nullptr,
                .create = [](const rt::Map&) -> MemoryPtr { throw rt::RuntimeError("no client"); }});
  EXPECT_THROW(MemoryFactory::create("probe"), rt::RuntimeError);
  EXPECT_EQ(capture.messages(logging::ERROR),
            std::vector<std::string>{"MemoryFactory: failed to create memory adapter 'probe': no client"});
}

TEST_F(MemoryFactoryTest, TheBaseAdapterOffersNothing) {
  KeptOptions memory{rt::Map{}};
  EXPECT_FALSE(memory.offers(MemoryMethod::SEARCH));
  EXPECT_FALSE(memory.offers(MemoryMethod::SAVE_INTERACTION));
  EXPECT_THROW(rt::run_blocking(memory.search("q", "u")), rt::NotImplementedError);
  EXPECT_EQ(MemoryDefaults::AGENT_ID_PREFIX, "agent-");
}

}  // namespace
