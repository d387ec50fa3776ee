// The set-up the connector tool suites share: a connector platform stand-in on loopback, the
// connector settings pointing at it (read afresh for each test), and the library's log lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/tools/constants.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/value/value.hpp"
#include "tests/fakes/fake_connector_platform.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace tools_test {

namespace rt = ornil::rt;
namespace fakes = ornil::fakes;

inline rt::Value rows(std::initializer_list<int> ids) {
  rt::List out;
  for (int id : ids) out.push_back(rt::make_map({{"id", id}}));
  return rt::Value(std::move(out));
}

inline rt::Value object_schema(const char* required_field) {
  return rt::make_map({{"type", "object"},
                       {"properties", rt::make_map({{required_field, rt::make_map({{"type", "string"}})}})},
                       {"required", rt::Value::list({required_field})}});
}

class ConnectorFixture : public ::testing::Test {
 protected:
  explicit ConnectorFixture(std::optional<std::string> key = "test-key")
      : url_("TARVO_API_BASE_URL", platform->base_url()), key_("TARVO_API_KEY", std::move(key)) {
    ornil_agents::tools::reset_tarvo_settings_for_tests();
  }
  ~ConnectorFixture() override { ornil_agents::tools::reset_tarvo_settings_for_tests(); }

  // The paths the platform was asked for, in order.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& request : platform->requests()) out.push_back(request.method + " " + request.path);
    return out;
  }
  // "<LEVEL> <message>" of every record captured.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& r : capture.handler().records()) out.push_back(r.levelname + " " + r.get_message());
    return out;
  }

  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
  fakes::ServerThread<fakes::FakeConnectorPlatform> platform;

 private:
  ornil::testing::ScopedEnv url_;
  ornil::testing::ScopedEnv key_;
};

}  // namespace tools_test
