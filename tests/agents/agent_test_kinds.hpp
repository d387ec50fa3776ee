// Agent kinds of the base agent's tests: ProbeAgent runs nothing but the MCP set-up and makes the
// base's protected steps reachable; McpAgent adds MCP support with a client that records its
// clean-ups, and a registration that can wait on a gate or fail.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ornil_agents/agent.hpp"
#include "ornil_agents/mcp/client/base_mcp_client.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/value/errors.hpp"

namespace agent_test {

namespace rt = ornil::rt;
using ornil_agents::agent::BaseAgent;
using ornil_agents::agent::BaseAgentOptions;

class ProbeAgent : public BaseAgent {
 public:
  using BaseAgent::_auto_detect_credential_type;
  using BaseAgent::_detect_provider_from_class;
  using BaseAgent::_detect_provider_from_string;
  using BaseAgent::_ensure_mcp_tools_initialized;
  using BaseAgent::_extract_credentials_from_config;
  using BaseAgent::_extract_retry_config;
  using BaseAgent::_get_credentials;
  using BaseAgent::_mcp_tools_initialized;
  using BaseAgent::_process_config;
  using BaseAgent::_set_mcp_client_safely;
  using BaseAgent::_update_config_with_tools;
  using BaseAgent::BaseAgent;

  rt::Map run(const std::string& query, const rt::Map& kwargs) override {
    return rt::run_blocking(arun(query, kwargs));
  }
  rt::Awaitable<rt::Map> arun(std::string query, rt::Map) override {
    co_await _ensure_mcp_tools_initialized();
    co_return rt::Map{{"output", query}};
  }
  rt::AsyncStream<rt::Value> arun_stream(std::string query, rt::Map) override { co_yield rt::Value(query); }
  void register_a2a_agents(std::vector<ornil::a2a::AgentCard>) override {}
};

// What the MCP side of an McpAgent did, and how it is to behave.
struct McpRecord {
  int clients_built = 0;
  int cleanups = 0;
  std::vector<std::uint64_t> cleanup_loops;  // the loop each clean-up ran on
  int registrations = 0;
  std::vector<std::uint64_t> registration_loops;
  double cleanup_seconds = 0;  // a slow clean-up
  bool cleanup_fails = false;
  std::optional<std::string> registration_fails;  // the error's text
  rt::Event* gate = nullptr;                      // registration waits on it when set
  rt::Event* registering = nullptr;               // set when a registration starts
};

class RecordingClient : public ornil_agents::mcp::client::BaseMCPClient {
 public:
  explicit RecordingClient(std::shared_ptr<McpRecord> record) : record_(std::move(record)) {}

  rt::Awaitable<void> cleanup() override {
    if (record_->cleanup_seconds > 0) co_await rt::sleep(record_->cleanup_seconds);
    record_->cleanup_loops.push_back(rt::current_loop_id());
    ++record_->cleanups;
    if (record_->cleanup_fails) throw rt::RuntimeError("the sessions would not close");
  }

 private:
  std::shared_ptr<McpRecord> record_;
};

class McpAgent : public ProbeAgent {
 public:
  McpAgent(BaseAgentOptions options, std::shared_ptr<McpRecord> record)
      : ProbeAgent(std::move(options)), record(std::move(record)) {}

  std::shared_ptr<McpRecord> record;

 protected:
  void _initialize_mcp_client() override {
    ++record->clients_built;
    _set_mcp_client_safely(_mcp_config.empty() ? nullptr : std::make_shared<RecordingClient>(record));
  }
  rt::Awaitable<void> _register_mcp_tools() override {
    ++record->registrations;
    record->registration_loops.push_back(rt::current_loop_id());
    if (record->registering) record->registering->set();
    if (record->gate) co_await record->gate->wait();
    if (record->registration_fails) throw rt::ValueError(*record->registration_fails);
  }
};

inline BaseAgentOptions named(std::string name) {
  BaseAgentOptions options;
  options.name = std::move(name);
  options.instruction = "Help.";
  return options;
}

}  // namespace agent_test
