/*
 * Answers a currency conversion only for a tenant whose configuration carries the expected key.
 * The expected keys are fixed when the tool is built, while the tenant and its key are looked up
 * again on each call. arun unpacks the model's arguments and _run blocks on a loop, and both go
 * through _arun to convert, which holds the checks and the arithmetic. convert returns a refusal
 * as plain text and a success as a graph Command, so the kind of value tells the two apart.
 */
#include "examples/tools/langchain_currency_exchange_tool.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ornil_agents/tools/tool_config_injector.hpp"
#include "platform/chat/tool_config_schema.hpp"
#include "platform/graph/command.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/crypto.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil_agents::examples::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

// The comparison is exact, so a tenant written in another case or with a stray space gives
// nullopt, which convert turns into a refusal.
std::optional<double> rate_of(std::string_view tenant) {
  for (const auto& [known, rate] : TENANT_RATES)
    if (known == tenant) return rate;
  return std::nullopt;
}

// The setting of the constructor: the given keys, else the variable's, else the examples'.
ExpectedKeys keys_from_setting(std::optional<ExpectedKeys> given) {
  if (given) return std::move(*given);
  const char* text = std::getenv(CURRENCY_EXCHANGE_EXPECTED_KEYS);
  // Only an unset variable falls back to the examples; one that is set but empty goes on to the
  // parser.
  if (!text) return example_expected_keys();
  // The variable holds keys: no error here quotes it.
  const std::string refusal =
      std::string(CURRENCY_EXCHANGE_EXPECTED_KEYS) + " must be a JSON object of tenant identifiers to keys";
  rt::Value parsed;
  try {
    parsed = rt::parse_json(text);
  } catch (const rt::ValueError&) {
    // Thrown anew with the fixed text, because the parser's own message could carry part of the
    // variable's content.
    throw rt::ValueError(refusal);
  }
  // Valid JSON of another kind, such as a list, is refused too. An empty object passes and leaves
  // no keys, so convert then refuses every tenant.
  if (!parsed.is_map()) throw rt::ValueError(refusal);
  ExpectedKeys keys;
  for (const auto& [tenant, key] : parsed.as_map()) {
    if (!key.is_text()) throw rt::ValueError(refusal);
    keys.emplace(tenant, key.as_text());
  }
  return keys;
}

// "%.2f": the two-decimal value nearest the double's exact value, ties to even.
std::string two_decimals(double value) {
  char buffer[400];  // the widest double in fixed notation has 309 digits before the point
  // The longest result has a sign, 309 digits, the point, two decimals and the closing zero byte,
  // 314 in all, so nothing is cut off.
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

}  // namespace

void CurrencyConfig::describe(rt::FieldTable& f) {
  f.field("tenant_id", &CurrencyConfig::tenant_id).required();
  f.field("auth_key", &CurrencyConfig::auth_key).required();
}

const ExpectedKeys& example_expected_keys() {
  static const ExpectedKeys keys = {{"premium_corp", "vintage_key_908"},
                                    {"standard_business", "baseline_key_807"}};
  return keys;
}

const lc::ToolSchema& currency_input_schema() {
  static const lc::ToolSchema schema =
      lc::ToolSchema::Builder("CurrencyInput")
          .description("Input schema for currency exchange.")
          .field("amount", lc::arg_number("Amount to convert").exclusive_minimum(0), true)
          .field("from_currency", lc::arg_string("Source currency (USD, EUR)"), true)
          .field("to_currency", lc::arg_string("Target currency (USD, EUR)"), true)
          .build();
  return schema;
}

CurrencyExchangeTool::CurrencyExchangeTool(std::optional<ExpectedKeys> expected_keys, ToolFields fields)
    : lc::BaseTool(fields.name.value_or("currency_exchange"),
                   fields.description.value_or("Convert currencies with tenant-specific rates"),
                   currency_input_schema()),
      expected_keys_(keys_from_setting(std::move(expected_keys))) {}

lc::ToolConfigSchemaPtr CurrencyExchangeTool::class_tool_config_schema() const {
  static const lc::ToolConfigSchemaPtr schema = lc::make_tool_config_schema<CurrencyConfig>();
  return schema;
}

rt::Value CurrencyExchangeTool::convert(double amount, const std::string& from_currency,
                                        const std::string& to_currency,
                                        const lc::RunnableConfig& config) const {
  const rt::Value effective = ornil_agents::tools::get_tool_config(*this, config);
  const auto tenant = effective.object_as<CurrencyConfig>();
  if (!tenant) return rt::Value("❌ No configuration provided");

  const std::optional<double> rate = rate_of(tenant->tenant_id);
  // The test below depends on its order: `expected` may be end(), which has to be ruled out before
  // expected->second is read.
  const auto expected = expected_keys_.find(tenant->tenant_id);
  // A known tenant without an expected key never passes.
  if (!rate || expected == expected_keys_.end() ||
      !rt::crypto::equal_constant_time(tenant->auth_key, expected->second))
    return rt::Value("❌ Invalid tenant: " + tenant->tenant_id);

  // The table holds dollars to euros, so the other direction takes the inverse: for premium_corp
  // 100 EUR is 100 * (1 / 0.85), shown as 117.65 USD. The starting 0 is never used, since any
  // other pair returns.
  double factor = 0;
  if (from_currency == "USD" && to_currency == "EUR")
    factor = *rate;
  else if (from_currency == "EUR" && to_currency == "USD")
    factor = 1 / *rate;
  else
    return rt::Value("❌ Unsupported currency pair: " + from_currency + " to " + to_currency);

  const std::string text = "💱 " + rt::float_repr(amount) + " " + from_currency + " = " +
                           two_decimals(amount * factor) + " " + to_currency +
                           " (tenant: " + tenant->tenant_id + ")";
  return rt::Value(std::make_shared<ornil::lg::Command>(rt::Value::map(
      {{"result", text}, {"metadata", rt::Value::map({{"message", "Conversion successful"}})}})));
}

rt::Awaitable<rt::Value> CurrencyExchangeTool::_arun(double amount, std::string from_currency,
                                                     std::string to_currency, lc::RunnableConfig config) {
  // convert runs straight through on the calling thread; the parameters are taken by value, so the
  // coroutine owns them however late it is started.
  co_return convert(amount, from_currency, to_currency, config);
}

rt::Value CurrencyExchangeTool::_run(double amount, const std::string& from_currency,
                                     const std::string& to_currency, const lc::RunnableConfig& config) {
  return rt::run_blocking(_arun(amount, from_currency, to_currency, config));
}

rt::Awaitable<rt::Value> CurrencyExchangeTool::arun(rt::Map args, lc::RunnableConfig config) {
  const double amount = args.at("amount").as_double();
  std::string from_currency = args.at("from_currency").as_text();
  std::string to_currency = args.at("to_currency").as_text();
  rt::Value result =
      co_await _arun(amount, std::move(from_currency), std::move(to_currency), std::move(config));
  co_return result;
}

}  // namespace ornil_agents::examples::tools
