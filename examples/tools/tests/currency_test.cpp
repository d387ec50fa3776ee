// The currency tool: its configuration read at every call (the default an agent sets, a request's
// own under "tool_configs"), the tenant's key checked, and the conversions with their texts.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "examples/tools/langchain_currency_exchange_tool.hpp"
#include "examples/tools/tests/tool_values.hpp"
#include "ornil_agents/tools/tool_config_injector.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/graph/command.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace lg = ornil::lg;
namespace tools = ornil_agents::examples::tools;
using ornil_agents::tools::inject_config_methods_into_tool;
using ornil_agents::tools::set_tool_config;

using example_tools_test::tenant;
// The two tenants with the keys that a tool accepts when it is given no others. The tests mix ids
// and keys of the two to get refusals.
const rt::Value kPremium = tenant("premium_corp", "vintage_key_908");
const rt::Value kStandard = tenant("standard_business", "baseline_key_807");

// A run configuration whose metadata carries this tool's entry under "tool_configs".
rt::Value per_call(rt::Value entry) {
  // The innermost key has to be the tool's name, since one request may carry entries for several
  // tools.
  return rt::Value::map(
      {{"metadata",
        rt::Value::map({{"tool_configs", rt::Value::map({{"currency_exchange", std::move(entry)}})}})}});
}

// The conversion text of a Command, or the failure text itself.
std::string text_of(const rt::Value& result) {
  // A conversion comes back as a Command and a failure as a plain string. This helper hides the
  // difference, so tests that care about it look at the result of convert directly.
  if (auto command = result.object_as<lg::Command>()) return command->update.at("result").as_text();
  return result.as_text();
}

class ExampleToolsCurrency : public ::testing::Test {
 protected:
  // Runs after all the members are built, so tool already exists. It adds the configuration
  // operations without which each call fails.
  ExampleToolsCurrency() { inject_config_methods_into_tool(*tool, tool->tool_config_schema()); }

  // Runs the tool on a loop of its own until it is done. With config left null, the call uses what
  // set_tool_config last put on the tool.
  rt::Value convert(rt::Value amount, const char* from, const char* to, rt::Value config = {}) {
    return rt::run(tool->ainvoke(rt::Map{{"amount", amount}, {"from_currency", from}, {"to_currency", to}},
                                 std::move(config)));
  }

  // Has to stay declared before tool: members are built in the order of declaration, and the tool
  // reads this variable in its constructor. A value set on the machine would otherwise replace the
  // keys the tests expect.
  ornil::testing::ScopedEnv keys_unset{tools::CURRENCY_EXCHANGE_EXPECTED_KEYS, std::nullopt};
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
  std::shared_ptr<tools::CurrencyExchangeTool> tool = std::make_shared<tools::CurrencyExchangeTool>();
};

TEST_F(ExampleToolsCurrency, ConvertsAtTheTenantsRateBothWays) {
  struct Case {
    rt::Value config;
    const char* from;
    const char* to;
    rt::Value amount;
    const char* text;
  };
  // The premium rate is 0.85 and the standard one 1.5, with EUR to USD as the inverse: 100 / 0.85
  // gives 117.65 and 100 / 1.5 gives 66.67. The amount is shown as a Python float, so 100 reads
  // 100.0, while the result has two decimals at any size.
  const std::vector<Case> cases = {
      {kPremium, "USD", "EUR", 100, "💱 100.0 USD = 85.00 EUR (tenant: premium_corp)"},
      {kPremium, "EUR", "USD", 100, "💱 100.0 EUR = 117.65 USD (tenant: premium_corp)"},
      {kStandard, "USD", "EUR", 100, "💱 100.0 USD = 150.00 EUR (tenant: standard_business)"},
      {kStandard, "EUR", "USD", 100, "💱 100.0 EUR = 66.67 USD (tenant: standard_business)"},
      {kPremium, "USD", "EUR", 0.00001, "💱 1e-05 USD = 0.00 EUR (tenant: premium_corp)"},
      {kPremium, "USD", "EUR", 2.5, "💱 2.5 USD = 2.12 EUR (tenant: premium_corp)"},  // 2.125: ties to even
      {kPremium, "USD", "EUR", 1e16, "💱 1e+16 USD = 8500000000000000.00 EUR (tenant: premium_corp)"},
  };
  for (const Case& c : cases) {
    // Replaces the configuration left by the case before, since all the cases share one tool.
    set_tool_config(*tool, c.config);
    const rt::Value result = convert(c.amount, c.from, c.to);
    auto command = result.object_as<lg::Command>();
    ASSERT_TRUE(command) << result.repr();
    EXPECT_EQ(command->update.as_map().keys(), (std::vector<std::string>{"result", "metadata"}));
    EXPECT_EQ(command->update.at("result"), rt::Value(c.text));
    EXPECT_EQ(command->update.at("metadata"), rt::Value::map({{"message", "Conversion successful"}}));
  }
}

TEST_F(ExampleToolsCurrency, RequestConfigurationStandsForThatCallAlone) {
  set_tool_config(*tool, kPremium);
  EXPECT_EQ(text_of(convert(100, "USD", "EUR")), "💱 100.0 USD = 85.00 EUR (tenant: premium_corp)");
  // The request's own entry wins over the default set on the tool.
  EXPECT_EQ(text_of(convert(100, "USD", "EUR", per_call(kStandard))),
            "💱 100.0 USD = 150.00 EUR (tenant: standard_business)");
  // Repeats the first call to show that the request's entry was not kept on the tool.
  EXPECT_EQ(text_of(convert(100, "USD", "EUR")), "💱 100.0 USD = 85.00 EUR (tenant: premium_corp)");

  // A request entry that fails the schema falls through to the default, noted at debug level
  // without its values.
  capture.handler().clear();
  // The entry names a tenant but has no key, which the schema refuses. The answer comes from the
  // premium default and not from the tenant in the entry.
  EXPECT_EQ(
      text_of(convert(100, "USD", "EUR", per_call(rt::Value::map({{"tenant_id", "standard_business"}})))),
      "💱 100.0 USD = 85.00 EUR (tenant: premium_corp)");
  const std::vector<std::string> debug = capture.messages(rt::logging::DEBUG);
  // Guards the read of the first line below.
  ASSERT_FALSE(debug.empty());
  EXPECT_EQ(debug[0].rfind("Failed to validate nested config for tool 'currency_exchange': ", 0), 0u)
      << debug[0];
  // The refused entry's tenant id is the value that must not appear in the log.
  for (const std::string& line : debug) EXPECT_EQ(line.find("standard_business"), std::string::npos) << line;
}

TEST_F(ExampleToolsCurrency, FailuresAreTextsForTheModel) {
  // Has to come before the cases, because each of them sets a configuration on the tool.
  EXPECT_EQ(convert(100, "USD", "EUR"), rt::Value("❌ No configuration provided"));
  struct Case {
    rt::Value config;
    const char* from;
    const char* to;
    const char* text;
  };
  // The first five cases fail on the tenant: the id is matched with its case, and the key must be
  // the whole key of that very tenant. They share one text, so it does not tell which part was
  // wrong. The rest use a valid tenant to get as far as the pair, where a currency paired with
  // itself and lower-case codes are refused too.
  const std::vector<Case> cases = {
      {tenant("PREMIUM_CORP", "vintage_key_908"), "USD", "EUR", "❌ Invalid tenant: PREMIUM_CORP"},
      {tenant("premium_corp", "baseline_key_807"), "USD", "EUR", "❌ Invalid tenant: premium_corp"},
      {tenant("premium_corp", "vintage_key_90"), "USD", "EUR", "❌ Invalid tenant: premium_corp"},
      {tenant("premium_corp", ""), "USD", "EUR", "❌ Invalid tenant: premium_corp"},
      {tenant("unknown_inc", "x"), "USD", "EUR", "❌ Invalid tenant: unknown_inc"},
      {kPremium, "EUR", "EUR", "❌ Unsupported currency pair: EUR to EUR"},
      {kPremium, "USD", "USD", "❌ Unsupported currency pair: USD to USD"},
      {kPremium, "USD", "JPY", "❌ Unsupported currency pair: USD to JPY"},
      {kPremium, "usd", "EUR", "❌ Unsupported currency pair: usd to EUR"},
  };
  for (const Case& c : cases) {
    set_tool_config(*tool, c.config);
    // Compares with a plain string value, so a Command holding the same text would not pass.
    EXPECT_EQ(convert(100, c.from, c.to), rt::Value(c.text)) << c.from << " " << c.to;
  }
  // No line holds a key, given or expected.
  for (const auto& record : capture.handler().records())
    for (const char* key : {"vintage_key", "baseline_key"})
      EXPECT_EQ(record.get_message().find(key), std::string::npos) << record.get_message();
}

TEST_F(ExampleToolsCurrency, ArgumentsTheSchemaRefuseNeverReachTheTool) {
  // With a valid tenant in place, the arguments are the only thing left to refuse.
  set_tool_config(*tool, kPremium);
  // Zero is refused as an integer and as a float, and a numeric string is not converted.
  for (const rt::Value& amount : {rt::Value(0), rt::Value(-1), rt::Value(0.0), rt::Value("100"), rt::Value()})
    EXPECT_THROW(convert(amount, "USD", "EUR"), rt::ValidationError) << amount.repr();
  EXPECT_THROW(rt::run(tool->ainvoke(rt::Map{{"amount", 1}, {"from_currency", "USD"}})), rt::ValidationError);
  // This schema is what describes the amount to the model. The bound is exclusive: 0 itself is
  // refused, while 0.00001 is converted in an earlier test.
  const rt::Value amount = rt::Value(tool->args_schema.json_schema()).at("properties").at("amount");
  EXPECT_EQ(amount, rt::Value::map(
                        {{"type", "number"}, {"description", "Amount to convert"}, {"exclusiveMinimum", 0}}));
}

TEST_F(ExampleToolsCurrency, WithoutTheConfigurationOperationsEveryCallFails) {
  // A new tool is needed here, because the fixture's constructor has already given tool its
  // operations.
  tools::CurrencyExchangeTool bare;
  EXPECT_THROW(
      rt::run(bare.ainvoke(rt::Map{{"amount", 1}, {"from_currency", "USD"}, {"to_currency", "EUR"}})),
      rt::AttributeError);
}

TEST_F(ExampleToolsCurrency, BlockingRunDrivesTheAsynchronousOneOnALoopOfItsOwn) {
  set_tool_config(*tool, kStandard);
  EXPECT_EQ(text_of(tool->_run(100, "EUR", "USD", rt::Value())),
            "💱 100.0 EUR = 66.67 USD (tenant: standard_business)");
  auto inside_a_loop = [this]() -> rt::Awaitable<void> {
    // _run starts a loop and blocks on it, which cannot be done from inside a running loop, so it
    // throws instead.
    EXPECT_THROW(tool->_run(100, "EUR", "USD", rt::Value()), rt::RuntimeError);
    co_return;
  };
  rt::run(inside_a_loop());
}

TEST_F(ExampleToolsCurrency, ExpectedKeysAreASettingAndTheVariableIsReadAtConstruction) {
  // Takes the place of the fixture's unset variable for this test. The fixture's tool was built
  // before this line, so it keeps the shipped keys, as the last check shows.
  const ornil::testing::ScopedEnv keys(tools::CURRENCY_EXCHANGE_EXPECTED_KEYS,
                                       R"({"premium_corp": "from-the-environment"})");
  auto from_env = std::make_shared<tools::CurrencyExchangeTool>();
  // Built while the variable is set, and the variable has no key for standard_business. That its
  // conversion succeeds below shows that keys passed to the constructor are used instead of the
  // variable.
  auto given =
      std::make_shared<tools::CurrencyExchangeTool>(tools::ExpectedKeys{{"standard_business", "given"}});
  // The operations are added to one tool object at a time, so each new one needs them before its
  // first call.
  for (const auto& t : {from_env, given}) inject_config_methods_into_tool(*t, t->tool_config_schema());
  auto run = [](tools::CurrencyExchangeTool& t, const rt::Value& config) {
    set_tool_config(t, config);
    return text_of(
        rt::run(t.ainvoke(rt::Map{{"amount", 100}, {"from_currency", "USD"}, {"to_currency", "EUR"}})));
  };
  EXPECT_EQ(run(*from_env, tenant("premium_corp", "from-the-environment")),
            "💱 100.0 USD = 85.00 EUR (tenant: premium_corp)");
  // The variable's keys replace the shipped ones and are not merged with them, so the shipped
  // premium key no longer passes.
  EXPECT_EQ(run(*from_env, kPremium), "❌ Invalid tenant: premium_corp");
  // A known tenant the setting gives no key can never pass.
  EXPECT_EQ(run(*from_env, kStandard), "❌ Invalid tenant: standard_business");
  EXPECT_EQ(run(*given, tenant("standard_business", "given")),
            "💱 100.0 USD = 150.00 EUR (tenant: standard_business)");
  // The shipped keys when nothing else is set.
  EXPECT_EQ(run(*tool, kPremium), "💱 100.0 USD = 85.00 EUR (tenant: premium_corp)");
}

TEST_F(ExampleToolsCurrency, AVariableOfAnyOtherFormIsAValueErrorThatKeepsItsValueOut) {
  // Among the forms refused are text that is not JSON, JSON that is no object, and an object whose
  // key is a number. Most of them contain the word "secret", so that the search below would notice
  // a value quoted in the message.
  for (const char* text : {"secret-not-json", "[\"secret\"]", "{\"premium_corp\": 7}", "\"secret\"", ""}) {
    const ornil::testing::ScopedEnv keys(tools::CURRENCY_EXCHANGE_EXPECTED_KEYS, text);
    try {
      // The constructor itself has to throw; the line after it is reached only if the value was
      // accepted.
      tools::CurrencyExchangeTool refused;
      ADD_FAILURE() << "accepted " << text;
    } catch (const rt::ValueError& e) {
      // The message has to name the variable, so that the setting can be found, without repeating
      // what it holds.
      const std::string message = e.what();
      EXPECT_NE(message.find("CURRENCY_EXCHANGE_EXPECTED_KEYS"), std::string::npos) << message;
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
  }
}

}  // namespace
