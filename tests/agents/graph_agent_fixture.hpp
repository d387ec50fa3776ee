// The set-up the graph agent run and stream tests share: a "recording" memory back end handing out
// `memory`, the library's log lines, and a fake model server the agents talk to.
#pragma once

#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "ornil_agents/memory/factory.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/log_capture.hpp"

namespace graph_agent_test {

class GraphAgentFixture : public ::testing::Test {
 protected:
  GraphAgentFixture() {
    ornil_agents::memory::MemoryFactory::register_backend(
        "recording", {.validate_env = nullptr, .create = [this](const rt::Map&) { return memory; }});
  }
  ~GraphAgentFixture() override { ornil_agents::memory::MemoryFactory::unregister_backend("recording"); }

  // `options` answered by the fake server's model, with a key.
  ReactAgentOptions on_fake_model(ReactAgentOptions options) {
    options.model = "openai-compatible/fake-model@" + fake->base_url();
    options.config = rt::Map{{"lm_credentials", "sk-test"}};
    return options;
  }

  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
  ornil::fakes::ServerThread<ornil::fakes::FakeModelServer> fake;
  std::shared_ptr<RecordingMemory> memory = std::make_shared<RecordingMemory>();
};

}  // namespace graph_agent_test
