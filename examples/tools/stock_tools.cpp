/*
 * Produces mock quotes and headlines for a stock symbol and wraps both producers as chat tools. A
 * tool call arrives as an argument map, a small lambda picks out the typed arguments, and
 * stock_quote or stock_news logs the request, draws random values and returns a map that the
 * lambda wraps as a value. The schemas and tool objects are function-local statics, built on first
 * use and shared by later calls.
 */
#include "examples/tools/stock_tools.hpp"

#include <vector>

#include "examples/tools/detail/arguments.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/text/random.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil_agents::examples::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

rt::logging::Logger& stock_logger() {
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.examples.tools.stock_tools");
  return instance;
}

}  // namespace

const lc::ToolSchema& stock_price_input_schema() {
  static const lc::ToolSchema schema =
      lc::ToolSchema::Builder("StockPriceInput")
          .description("Input for the stock price tool.")
          .field("symbol", lc::arg_string("The stock symbol (e.g., AAPL, MSFT) to get the price for."), true)
          .build();
  return schema;
}

const lc::ToolSchema& stock_news_input_schema() {
  static const lc::ToolSchema schema =
      lc::ToolSchema::Builder("StockNewsInput")
          .description("Input for the stock news tool.")
          .field("symbol", lc::arg_string("The stock symbol (e.g., AAPL, MSFT) to get news for."), true)
          .field("days", lc::arg_integer("Number of days of news to retrieve.").with_default(7).minimum(0))
          .build();
  return schema;
}

rt::Map stock_quote(std::string_view symbol) {
  stock_logger().info("Getting stock price for %s", std::string(symbol));
  // The price is drawn before the change, and swapping the two would change the results for a
  // given generator state. A price of at least 100 also keeps the division below away from zero:
  // 250.0 with a change of 5.0 gives 2.0 percent.
  const double price = rt::round_digits(rt::random::uniform(100, 1000), 2);
  const double change = rt::round_digits(rt::random::uniform(-10, 10), 2);
  const double change_percent = rt::round_digits(change / price * 100, 2);
  return rt::Map{{"symbol", rt::unicode::to_upper(symbol)},
                 {"price", price},
                 {"change", change},
                 {"change_percent", change_percent},
                 {"currency", "USD"}};
}

rt::Map stock_news(std::string_view symbol, std::int64_t days) {
  stock_logger().info("Getting stock news for %s for the last %s days", std::string(symbol), days);
  const std::string upper = rt::unicode::to_upper(symbol);
  std::vector<std::string> headlines;
  for (const auto& [before, after] : HEADLINE_TEMPLATES)
    headlines.push_back(std::string(before) + upper + std::string(after));
  // The size is cast to a signed type so that a negative days compares as negative and reaches
  // sample unchanged. A days of 3 gives 3 headlines and 30 gives 7, though the returned "days"
  // still says 30.
  const std::int64_t count = days < static_cast<std::int64_t>(headlines.size()) ? days : headlines.size();
  rt::List news;
  for (std::string& headline : rt::random::sample(headlines, count))
    news.push_back(rt::Value(std::move(headline)));
  return rt::Map{{"symbol", upper}, {"news", rt::make_list(std::move(news))}, {"days", days}};
}

const std::shared_ptr<lc::StructuredTool>& get_stock_price() {
  static const std::shared_ptr<lc::StructuredTool> tool = lc::StructuredTool::from_function(
      "get_stock_price", "Get current stock price and performance data for a given symbol.",
      stock_price_input_schema(),
      [](const rt::Map& args) { return rt::make_map(stock_quote(args.at("symbol").as_text())); });
  return tool;
}

const std::shared_ptr<lc::StructuredTool>& get_stock_news() {
  static const std::shared_ptr<lc::StructuredTool> tool = lc::StructuredTool::from_function(
      "get_stock_news", "Get recent news for a stock for a specified number of days.",
      stock_news_input_schema(), [](const rt::Map& args) {
        // days is passed explicitly, so the default argument of stock_news plays no part here. The
        // 7 in the schema is a separate copy, to be changed together with that one.
        return rt::make_map(stock_news(args.at("symbol").as_text(), detail::integer_argument(args, "days")));
      });
  return tool;
}

}  // namespace ornil_agents::examples::tools
