// get_stock_price and get_stock_news: mock market data for a stock symbol, new random values at
// every call from the process-wide generator (runtime/text/random.hpp), which nothing here seeds.
// Both are chat-layer function tools over explicit input records, which the stock server also
// publishes as its skills' input schemas; one tool object each serves the whole process.
//
//   stock_quote("aapl");    // {"symbol": "AAPL", "price": 412.07, "change": -3.18,
//                           //  "change_percent": -0.77, "currency": "USD"}
//   stock_news("aapl", 3);  // {"symbol": "AAPL", "news": [three distinct headlines], "days": 3}
//
// Calls are logged on "ornil_agents.examples.tools.stock_tools" (from LoggerManager).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/chat/structured_tool.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools {

// The headline templates: the text before the upper-cased symbol and the text after it.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> HEADLINE_TEMPLATES{{
    {"", " announces breakthrough in AI technology"},
    {"Analysts raise price target for ", ""},
    {"", " reports better than expected earnings"},
    {"New product launch boosts ", " shares"},
    {"", " partners with a major tech firm"},
    {"Regulatory changes impact ", "'s sector"},
    {"", " to release new sustainability report"},
}};

// "StockPriceInput": `symbol`, required. "StockNewsInput": `symbol`, required, and `days`, an
// integer of at least 0, default 7. Each with its record and field descriptions.
const ornil::lc::ToolSchema& stock_price_input_schema();
const ornil::lc::ToolSchema& stock_news_input_schema();

// The quote {"symbol", "price", "change", "change_percent", "currency": "USD"}: the symbol
// upper-cased, a price drawn uniformly from [100, 1000] and then a change from [-10, 10], each
// rounded to two decimals, and change / price * 100 of those rounded numbers, rounded the same way.
// Logged at info level: "Getting stock price for <symbol as given>".
ornil::rt::Map stock_quote(std::string_view symbol);

// {"symbol", "news", "days"}: min(days, 7) distinct headlines drawn without replacement, in the
// order drawn, each with the upper-cased symbol; `days` as given. ValueError for days below 0 (the
// schema refuses them first). Logged at info level: "Getting stock news for <symbol as given> for
// the last <days> days".
ornil::rt::Map stock_news(std::string_view symbol, std::int64_t days = 7);

// The tools "get_stock_price" (stock_quote) and "get_stock_news" (stock_news).
const std::shared_ptr<ornil::lc::StructuredTool>& get_stock_price();
const std::shared_ptr<ornil::lc::StructuredTool>& get_stock_news();

}  // namespace ornil_agents::examples::tools
