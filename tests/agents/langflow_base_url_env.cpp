// The default Langflow base URL comes from the environment as it is at the first use. Each case runs
// in a process of its own (CTest entries LangflowBaseUrl.*, each with its own ENVIRONMENT); a case
// whose environment is not the one it needs skips itself.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "ornil_agents/clients/langflow/client.hpp"

namespace ornil_agents::clients::langflow {
namespace {

std::optional<std::string> variable() {
  const char* value = ::getenv("LANGFLOW_BASE_URL");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Changing the variable after the first use changes nothing.
void expect_fixed(const std::string& first) {
  ::setenv("LANGFLOW_BASE_URL", "http://changed.example:1", 1);
  EXPECT_EQ(default_langflow_base_url(), first);
}

TEST(LangflowBaseUrl, UnsetGivesTheBuiltInLoopbackAddress) {
  if (variable()) GTEST_SKIP() << "needs LANGFLOW_BASE_URL unset";
  EXPECT_EQ(default_langflow_base_url(), ORNIL_LANGFLOW_DEFAULT_BASE_URL);
  EXPECT_EQ(LangflowApiClient("f", std::nullopt, "k").base_url(), ORNIL_LANGFLOW_DEFAULT_BASE_URL);
  expect_fixed(ORNIL_LANGFLOW_DEFAULT_BASE_URL);
}

TEST(LangflowBaseUrl, SetButEmptyCountsAsSet) {
  if (variable() != "") GTEST_SKIP() << "needs LANGFLOW_BASE_URL set to the empty text";
  EXPECT_EQ(default_langflow_base_url(), "");
  EXPECT_EQ(LangflowApiClient("f", std::nullopt, "k").base_url(), "");
  expect_fixed("");
}

TEST(LangflowBaseUrl, SetIsUsedWithoutItsTrailingSlashes) {
  const auto value = variable();
  if (!value || value->empty()) GTEST_SKIP() << "needs LANGFLOW_BASE_URL set to an address";
  EXPECT_EQ(default_langflow_base_url(), *value);
  EXPECT_EQ(LangflowApiClient("f", "", "k").base_url(), "http://langflow.test:7860");
  expect_fixed(*value);
}

}  // namespace
}  // namespace ornil_agents::clients::langflow
