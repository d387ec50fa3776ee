/*
 * Checks how configuration records are built from maps by model_validate and turned back into maps
 * by model_dump. The cases fix the defaults, the order of dumped keys, what happens to unknown
 * keys, and which field an error names. Unknown keys are kept by the HTTP options and the agent
 * configurations but dropped by the A2A client configuration. Rejections are compared through a
 * helper that reduces a validation error to top-level field names.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ornil_agents/schema/agent.hpp"
#include "platform/core/retry.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::schema;

// Gives one entry per error, so a field with two errors appears twice. Only the first part of each
// location is kept, which names the outer field for an error deep inside a nested value; an error
// without a location becomes empty text.
std::vector<std::string> failed_fields(const rt::ValidationError& e) {
  std::vector<std::string> out;
  for (const auto& error : e.errors()) out.push_back(error.loc.empty() ? "" : error.loc.front());
  return out;
}

// Runs build and returns the top-level fields its validation error names.
template <class Build>
std::vector<std::string> rejected(Build build) {
  // An empty result means that build succeeded, so comparing with a field name also proves that it
  // threw. Exceptions of other types are not caught here and fail the test.
  try {
    build();
  } catch (const rt::ValidationError& e) {
    return failed_fields(e);
  }
  return {};
}

// Complete enough for AgentCard validation to accept, with only the name varying. The address is
// data here; nothing connects to it.
rt::Map card_map(const std::string& name) {
  return rt::Map{{"name", name},
                 {"description", "d"},
                 {"url", "http://127.0.0.1:1/"},
                 {"version", "1"},
                 {"capabilities", rt::make_map()},
                 {"defaultInputModes", rt::Value::list({"text"})},
                 {"defaultOutputModes", rt::Value::list({"text"})},
                 {"skills", rt::make_list()}};
}

TEST(EnumerationsTest, StringEnumerationsAreTheirText) {
  EXPECT_TRUE(StreamMode::MESSAGES == "messages");
  // Lookup goes by the member's text and not by its name, so "values" is found and "VALUES" below
  // is refused.
  EXPECT_EQ(rt::enum_from_value<StreamMode>("values"), StreamMode::VALUES);
  EXPECT_THROW(rt::enum_from_value<StreamMode>("updates"), rt::ValueError);
  EXPECT_THROW(rt::enum_from_value<StreamMode>("VALUES"), rt::ValueError);
  EXPECT_TRUE(CredentialType::FILE == "file");
  EXPECT_EQ(rt::to_value(CredentialType::DICT), rt::Value("dict"));
  EXPECT_THROW(rt::enum_from_value<CredentialType>("token"), rt::ValueError);
}

TEST(HttpxClientOptionsTest, DefaultsThenExtrasInDumpOrder) {
  auto options = HttpxClientOptions::model_validate(rt::Map{});
  rt::Map dump = options.model_dump();
  EXPECT_EQ(dump.keys(), (std::vector<std::string>{"timeout", "trust_env", "follow_redirects"}));
  // The kind is checked apart from the value, so that an integer 360 would not pass for the
  // default.
  EXPECT_TRUE(dump.at("timeout").is_double());
  EXPECT_EQ(dump.at("timeout"), rt::Value(360.0));
  EXPECT_EQ(dump.at("trust_env"), rt::Value(false));
  EXPECT_EQ(dump.at("follow_redirects"), rt::Value(true));

  // "verify" is given first but dumped last, because declared fields come before extras whatever
  // the input order. The integer 5 is accepted for the floating-point timeout.
  auto with_extra = HttpxClientOptions::model_validate(rt::Map{{"verify", false}, {"timeout", 5}});
  EXPECT_EQ(with_extra.timeout, 5.0);
  EXPECT_EQ(with_extra.get("verify"), rt::Value(false));
  EXPECT_EQ(with_extra.model_dump().keys(),
            (std::vector<std::string>{"timeout", "trust_env", "follow_redirects", "verify"}));
}

TEST(HttpxClientOptionsTest, ValueOfTheWrongKindNamesTheField) {
  EXPECT_EQ(rejected([] {
              HttpxClientOptions::model_validate(rt::Map{{"trust_env", "maybe"}});
            }),
            std::vector<std::string>{"trust_env"});
  // A list cannot be read as a number, so the field is refused and does not fall back to its
  // default.
  EXPECT_EQ(rejected([] {
              HttpxClientOptions::model_validate(rt::Map{{"timeout", rt::make_list()}});
            }),
            std::vector<std::string>{"timeout"});
}

TEST(A2AClientConfigTest, DefaultsAreFreshPerRecord) {
  auto first = A2AClientConfig::model_validate(rt::Map{});
  auto second = A2AClientConfig::model_validate(rt::Map{});
  EXPECT_FALSE(first.discovery_urls.has_value());
  EXPECT_TRUE(first.known_agents.empty());
  ASSERT_TRUE(first.httpx_client_options.has_value());
  EXPECT_EQ(*first.httpx_client_options, HttpxClientOptions{});

  // Changing the first record and then reading the second would expose a default shared between
  // them: the second must still have no agents and a timeout of 360.
  first.known_agents.set("a", ::ornil::a2a::AgentCard::model_validate(card_map("a")));
  first.httpx_client_options->timeout = 1.0;
  EXPECT_TRUE(second.known_agents.empty());
  EXPECT_EQ(second.httpx_client_options->timeout, 360.0);
}

TEST(A2AClientConfigTest, NestedOptionsFromMappingNullKeptExtrasDropped) {
  // Both levels get an undeclared key: "http2" is kept by the nested options, while "unknown" is
  // dropped by the outer record and is missing from its dump.
  auto config = A2AClientConfig::model_validate(
      rt::Map{{"discovery_urls", rt::Value::list({"http://127.0.0.1:8001"})},
              {"httpx_client_options", rt::Map{{"timeout", 10}, {"http2", true}}},
              {"known_agents", rt::Map{{"helper", card_map("helper")}}},
              {"unknown", 1}});
  EXPECT_EQ(config.discovery_urls, (std::vector<std::string>{"http://127.0.0.1:8001"}));
  EXPECT_EQ(config.httpx_client_options->timeout, 10.0);
  EXPECT_EQ(config.httpx_client_options->get("http2"), rt::Value(true));
  ASSERT_NE(config.known_agents.find("helper"), nullptr);
  EXPECT_EQ(config.known_agents.find("helper")->name, "helper");
  EXPECT_FALSE(config.get("unknown").has_value());
  rt::Map dump = config.model_dump();
  EXPECT_EQ(dump.keys(),
            (std::vector<std::string>{"discovery_urls", "known_agents", "httpx_client_options"}));
  // Nested records are dumped as maps too, so the dump contains no record objects at these places.
  EXPECT_TRUE(dump.at("httpx_client_options").is_map());
  EXPECT_TRUE(dump.at("known_agents").at("helper").is_map());

  // An explicit null is not the same as a missing key: leaving the key out gives default options,
  // null gives none.
  auto without = A2AClientConfig::model_validate(rt::Map{{"httpx_client_options", nullptr}});
  EXPECT_FALSE(without.httpx_client_options.has_value());
}

TEST(A2AClientConfigTest, BadNestedValuesNameTheirField) {
  EXPECT_EQ(rejected([] {
              A2AClientConfig::model_validate(rt::Map{{"discovery_urls", "http://x"}});
            }),
            std::vector<std::string>{"discovery_urls"});
  // This card is wrong in several ways, with a numeric name and the other fields left out, so only
  // the first field reported is compared.
  EXPECT_EQ(
      rejected([] {
        A2AClientConfig::model_validate(rt::Map{{"known_agents", rt::Map{{"x", rt::Map{{"name", 1}}}}}});
      }).front(),
      "known_agents");
  // The bad value is the inner timeout, yet the outer field is named, because only the start of
  // the location is kept.
  EXPECT_EQ(
      rejected([] {
        A2AClientConfig::model_validate(rt::Map{{"httpx_client_options", rt::Map{{"timeout", "soon"}}}});
      }),
      std::vector<std::string>{"httpx_client_options"});
}

TEST(AgentConfigTest, DumpsBaseFieldsThenOwnThenExtras) {
  auto tools = rt::Value::list({"tool-a"});
  // The keys are given in an order unlike the dump's, so the order expected below can come only
  // from the record.
  auto config =
      AgentConfig::model_validate(rt::Map{{"temperature", 0.2}, {"tools", tools}, {"lm_name", "openai/gpt"}});
  rt::Map dump = config.model_dump();
  // Unset fields are dumped as nulls in their declared places, and the extra "temperature" comes
  // last.
  EXPECT_EQ(dump.keys(),
            (std::vector<std::string>{"tools", "default_hyperparameters", "lm_name", "lm_hyperparameters",
                                      "lm_provider", "lm_base_url", "lm_api_key", "lm_credentials",
                                      "lm_retry_config", "temperature"}));
  // Leaving out nulls cuts the ten keys to the three that were given; the order stays the same.
  rt::Map compact = config.model_dump({.exclude_none = true});
  EXPECT_EQ(compact.keys(), (std::vector<std::string>{"tools", "lm_name", "temperature"}));

  // What the base agent hands the model invoker: everything but the language-model fields.
  rt::Map invoker =
      config.model_dump({.exclude_none = true,
                         .exclude = {"lm_name", "lm_hyperparameters", "lm_provider", "lm_base_url",
                                     "lm_api_key", "lm_credentials", "lm_retry_config"}});
  EXPECT_EQ(invoker.keys(), (std::vector<std::string>{"tools", "temperature"}));

  // A reader of the base configuration accepts the derived one.
  const BaseAgentConfig& base = config;
  // Bound by reference, so the object is not cut down to its base part, and get still finds a
  // field that the derived record declares.
  EXPECT_EQ(base.get("lm_name"), rt::Value("openai/gpt"));
}

TEST(AgentConfigTest, CredentialsAreTextOrMappingNeverANumber) {
  auto as_text = AgentConfig::model_validate(rt::Map{{"lm_credentials", "sk-1"}});
  // Stops the test here if the field is empty, since the next line dereferences it.
  ASSERT_TRUE(as_text.lm_credentials.has_value());
  EXPECT_EQ(std::get<std::string>(*as_text.lm_credentials), "sk-1");
  auto as_map = AgentConfig::model_validate(rt::Map{{"lm_credentials", rt::Map{{"key", "v"}}}});
  EXPECT_TRUE(std::holds_alternative<rt::Map>(*as_map.lm_credentials));
  // The field takes text or a mapping; 42 fits neither, and each alternative reports its own error
  // under the same field, hence the name twice. The number is not converted to text.
  EXPECT_EQ(rejected([] {
              AgentConfig::model_validate(rt::Map{{"lm_credentials", 42}});
            }),
            (std::vector<std::string>{"lm_credentials", "lm_credentials"}));
}

TEST(AgentConfigTest, RetryConfigIsHeldAsGivenAndOtherKindsRefused) {
  auto retry = std::make_shared<ornil_core::RetryConfig>();
  auto config = AgentConfig::model_validate(rt::Map{{"lm_retry_config", rt::Value(retry)}});
  // Compares the pointers, so the configuration must hold the very object it was given and not a
  // copy.
  EXPECT_EQ(config.lm_retry_config, retry);
  EXPECT_EQ(rejected([] {
              AgentConfig::model_validate(rt::Map{{"lm_retry_config", "fast"}});
            }),
            std::vector<std::string>{"lm_retry_config"});
  EXPECT_EQ(rejected([] {
              AgentConfig::model_validate(rt::Map{{"lm_hyperparameters", rt::make_list()}});
            }),
            std::vector<std::string>{"lm_hyperparameters"});
  // A number is not turned into text: 3 is refused, not read as "3".
  EXPECT_EQ(rejected([] {
              AgentConfig::model_validate(rt::Map{{"lm_name", 3}});
            }),
            std::vector<std::string>{"lm_name"});
}

TEST(AgentConfigTest, FieldsAreAssignableWithoutValidation) {
  auto config = AgentConfig::model_validate(rt::Map{});
  EXPECT_FALSE(config.tools.has_value());
  // Plain assignment does not go through model_validate, and the dump reads the field as it is
  // now.
  config.tools = rt::List{rt::Value(1)};
  EXPECT_EQ(config.model_dump().at("tools"), rt::Value::list({1}));
}

TEST(LangflowAgentConfigTest, FlowIdRequiredOthersAbsent) {
  // "region" is not a declared field; it is kept and dumped after the declared ones, even those
  // left unset.
  auto config = LangflowAgentConfig::model_validate(rt::Map{{"flow_id", "f-1"}, {"region", "eu"}});
  EXPECT_EQ(config.flow_id, "f-1");
  EXPECT_FALSE(config.base_url || config.api_key || config.tools || config.default_hyperparameters);
  EXPECT_EQ(config.model_dump().keys(),
            (std::vector<std::string>{"tools", "default_hyperparameters", "flow_id", "base_url", "api_key",
                                      "region"}));
  // A required field that is missing is reported under its own name, just like one of the wrong
  // kind.
  EXPECT_EQ(rejected([] {
              LangflowAgentConfig::model_validate(rt::Map{{"base_url", "http://x"}});
            }),
            std::vector<std::string>{"flow_id"});
}

}  // namespace
