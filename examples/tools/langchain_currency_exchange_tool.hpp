// currency_exchange: converts an amount between US dollars and euros at the calling tenant's
// rate. The tenant is no argument of the model's: it is the tool's configuration (CurrencyConfig),
// the agent's default for "currency_exchange" or a request's own under "tool_configs", read
// afresh at every call.
//
//   auto tool = std::make_shared<CurrencyExchangeTool>();
//   // given to an agent with tool_configs {"currency_exchange": {"tenant_id": "premium_corp",
//   //                                                            "auth_key": <its key>}}
//   // a call {"amount": 100, "from_currency": "USD", "to_currency": "EUR"} answers a Command with
//   // {"result": "💱 100.0 USD = 85.00 EUR (tenant: premium_corp)",
//   //  "metadata": {"message": "Conversion successful"}}
//
// The keys a tenant's configuration must carry are a setting: the constructor's `expected_keys`,
// else the JSON object in CURRENCY_EXCHANGE_EXPECTED_KEYS (read at construction), else the two
// example keys this tool ships with. They are compared in constant time and never logged.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "examples/tools/tool_fields.hpp"
#include "platform/chat/base_tool.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/record.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools {

// The tool's configuration: both fields required.
struct CurrencyConfig : ornil::rt::Record<CurrencyConfig> {
  std::string tenant_id;  // "Tenant identifier"
  std::string auth_key;   // "Authentication key"
  static void describe(ornil::rt::FieldTable& f);
};

// Tenant to its conversion rate from US dollars to euros. Only these tenants are known.
inline constexpr std::array<std::pair<std::string_view, double>, 2> TENANT_RATES{{
    {"premium_corp", 0.85},
    {"standard_business", 1.5},
}};

// Tenant to the key its configuration must carry.
using ExpectedKeys = std::map<std::string, std::string, std::less<>>;

// The environment variable of the expected keys: a JSON object of tenant identifiers to keys.
inline constexpr const char* CURRENCY_EXCHANGE_EXPECTED_KEYS = "CURRENCY_EXCHANGE_EXPECTED_KEYS";

// The keys the tool ships with, for the examples: not secrets, and to be replaced in any real use.
const ExpectedKeys& example_expected_keys();

// The argument schema "CurrencyInput": `amount` (a number above 0), `from_currency` and
// `to_currency` (texts).
const ornil::lc::ToolSchema& currency_input_schema();

class CurrencyExchangeTool : public ornil::lc::BaseTool {
 public:
  // ValueError naming CURRENCY_EXCHANGE_EXPECTED_KEYS (never its value) when the variable is set
  // to anything but a JSON object of texts.
  explicit CurrencyExchangeTool(std::optional<ExpectedKeys> expected_keys = std::nullopt,
                                ToolFields fields = {});

  std::string type_name() const override { return "CurrencyExchangeTool"; }

  // The conversion under the effective configuration (get_tool_config of `config`). Its failures
  // are texts for the model: "❌ No configuration provided", "❌ Invalid tenant: <tenant_id>" (an
  // unknown tenant or a wrong key alike), "❌ Unsupported currency pair: <from> to <to>" (anything
  // but USD to EUR and EUR to USD, codes compared exactly). Success is a graph Command whose update
  // is {"result": "💱 <amount> <from> = <converted, two decimals> <to> (tenant: <tenant_id>)",
  // "metadata": {"message": "Conversion successful"}}, the amount in the host's float form
  // ("100.0", "1e-05"). AttributeError when no agent has given the tool its configuration
  // operations. Completes without suspending.
  ornil::rt::Awaitable<ornil::rt::Value> _arun(double amount, std::string from_currency,
                                               std::string to_currency, ornil::lc::RunnableConfig config);
  // _arun run to its end on a loop of its own: RuntimeError inside a running loop.
  ornil::rt::Value _run(double amount, const std::string& from_currency, const std::string& to_currency,
                        const ornil::lc::RunnableConfig& config);

 protected:
  ornil::lc::ToolConfigSchemaPtr class_tool_config_schema() const override;
  ornil::rt::Awaitable<ornil::rt::Value> arun(ornil::rt::Map args, ornil::lc::RunnableConfig config) override;

 private:
  // The conversion itself (_arun's body).
  ornil::rt::Value convert(double amount, const std::string& from_currency, const std::string& to_currency,
                           const ornil::lc::RunnableConfig& config) const;

  ExpectedKeys expected_keys_;
};

}  // namespace ornil_agents::examples::tools
