// The stock tools: quotes and headlines drawn from the process-wide generator, checked as
// invariants over many draws, and their input records as a server publishes them.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "examples/tools/stock_tools.hpp"
#include "examples/tools/tests/tool_values.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/random.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/text_form.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace tools = ornil_agents::examples::tools;

// Holds the tool's headline templates word for word, filled in for one symbol, and serves as the
// list of permitted answers in the news test. Pass the symbol in upper case, since the tool
// upper-cases it before building headlines. A template added or reworded in the tool has to change
// here too.
std::vector<std::string> all_headlines(const std::string& symbol) {
  return {symbol + " announces breakthrough in AI technology",
          "Analysts raise price target for " + symbol,
          symbol + " reports better than expected earnings",
          "New product launch boosts " + symbol + " shares",
          symbol + " partners with a major tech firm",
          "Regulatory changes impact " + symbol + "'s sector",
          symbol + " to release new sustainability report"};
}

using example_tools_test::texts;

class ExampleToolsStocks : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
};

// The generator is not seeded here, so no exact value can be expected. The loop checks rules that
// must hold for whatever is drawn, and 5000 draws give the edges of the ranges a fair chance to
// appear.
TEST_F(ExampleToolsStocks, QuotesHoldTheirInvariantsOverManyDraws) {
  for (int i = 0; i < 5000; ++i) {
    const rt::Map quote = tools::stock_quote("msft");
    // The keys are compared as a vector, so their order in the record counts as well as their
    // names.
    ASSERT_EQ(quote.keys(),
              (std::vector<std::string>{"symbol", "price", "change", "change_percent", "currency"}));
    EXPECT_EQ(quote.at("symbol"), rt::Value("MSFT"));
    EXPECT_EQ(quote.at("currency"), rt::Value("USD"));
    const double price = quote.at("price").as_double();
    const double change = quote.at("change").as_double();
    const double percent = quote.at("change_percent").as_double();
    ASSERT_TRUE(quote.at("price").is_double() && quote.at("change").is_double());
    ASSERT_GE(price, 100);
    ASSERT_LE(price, 1000);
    ASSERT_GE(change, -10);
    ASSERT_LE(change, 10);
    // Rounding a number that already has two decimals gives the same double back, so exact
    // equality is enough. A price left at 123.456 would round to 123.46 and fail.
    ASSERT_EQ(rt::round_digits(price, 2), price);
    ASSERT_EQ(rt::round_digits(change, 2), change);
    // From the two numbers reported, never from the unrounded draws.
    ASSERT_EQ(percent, rt::round_digits(change / price * 100, 2));
    // The ranges above imply this bound: the largest change over the smallest price is 10 / 100 *
    // 100 = 10.
    ASSERT_LE(std::fabs(percent), 10);
    // A small change can round away entirely: 0.01 on a price of 1000 is 0.001 percent, reported
    // as 0. Zero is therefore accepted before the signs are compared, which also covers a negative
    // zero.
    ASSERT_TRUE(percent == 0 || std::signbit(percent) == std::signbit(change));
  }
}

TEST_F(ExampleToolsStocks, PriceIsDrawnBeforeChange) {
  // Makes the two draws by hand, then seeds again with the same number so that the tool meets the
  // same sequence. Had the tool drawn the change first, or drawn anything before the price, both
  // numbers would differ.
  rt::random::seed_for_tests(20240515);
  const double price = rt::random::uniform(100, 1000);
  const double change = rt::random::uniform(-10, 10);
  rt::random::seed_for_tests(20240515);
  const rt::Map quote = tools::stock_quote("aapl");
  EXPECT_EQ(quote.at("price").as_double(), rt::round_digits(price, 2));
  EXPECT_EQ(quote.at("change").as_double(), rt::round_digits(change, 2));
  // The log keeps the symbol as the caller typed it, in lower case, although the quote reports it
  // in upper case. Comparing the full list also proves that one call logs one INFO message.
  EXPECT_EQ(capture.messages(rt::logging::INFO), std::vector<std::string>{"Getting stock price for aapl"});
}

TEST_F(ExampleToolsStocks, NewsSamplesDistinctHeadlinesWithoutReplacement) {
  const std::vector<std::string> seven = all_headlines("AAPL");
  struct Case {
    std::int64_t days;
    size_t count;
  };
  // The count is the smaller of days and the seven templates: 3 days give 3 headlines, 30 days
  // give 7, and 0 days give an empty list and no error.
  const Case cases[] = {{7, 7}, {3, 3}, {30, 7}, {0, 0}, {1, 1}};
  for (const Case& c : cases) {
    for (int draw = 0; draw < 200; ++draw) {
      const rt::Map news = tools::stock_news("aapl", c.days);
      ASSERT_EQ(news.keys(), (std::vector<std::string>{"symbol", "news", "days"}));
      EXPECT_EQ(news.at("symbol"), rt::Value("AAPL"));
      // The record repeats the days asked for, not the number of headlines found, so a request for
      // 30 still says 30 beside seven headlines.
      EXPECT_EQ(news.at("days"), rt::Value(c.days));
      const std::vector<std::string> got = texts(news.at("news"));
      ASSERT_EQ(got.size(), c.count);
      // A set drops duplicates, so its size equals the count only if no headline was picked twice.
      ASSERT_EQ(std::set<std::string>(got.begin(), got.end()).size(), c.count);
      for (const std::string& headline : got)
        ASSERT_NE(std::find(seven.begin(), seven.end(), headline), seven.end()) << headline;
    }
  }
  // Every order comes up, not only the templates' own.
  std::set<std::vector<std::string>> orders;
  // Seven headlines have 5040 orders, so 200 fair draws should give about 196 different ones. The
  // limit of 100 leaves a wide margin for chance, yet a fixed order would give just one.
  for (int draw = 0; draw < 200; ++draw) orders.insert(texts(tools::stock_news("aapl").at("news")));
  EXPECT_GT(orders.size(), 100u);
  EXPECT_EQ(capture.messages(rt::logging::INFO).back(), "Getting stock news for aapl for the last 7 days");
  // A direct call skips the input record, so the function itself has to refuse a negative count,
  // with a plain ValueError. Through the tool the same value is a ValidationError.
  EXPECT_THROW(tools::stock_news("aapl", -1), rt::ValueError);
}

TEST_F(ExampleToolsStocks, ToolsCheckTheirRecordsFirst) {
  const auto& price = tools::get_stock_price();
  const auto& news = tools::get_stock_news();
  // Compares addresses: repeated calls hand out the same tool object.
  EXPECT_EQ(price.get(), tools::get_stock_price().get());
  EXPECT_EQ(price->name, "get_stock_price");
  EXPECT_EQ(price->description, "Get current stock price and performance data for a given symbol.");
  EXPECT_EQ(news->name, "get_stock_news");
  EXPECT_EQ(news->description, "Get recent news for a stock for a specified number of days.");

  EXPECT_EQ(rt::run(price->ainvoke(rt::Map{{"symbol", "nvda"}})).get("symbol"), rt::Value("NVDA"));
  const rt::Value week = rt::run(news->ainvoke(rt::Map{{"symbol", "nvda"}}));
  EXPECT_EQ(week.get("days"), rt::Value(7));
  EXPECT_EQ(week.get("news").as_list().size(), 7u);
  // A double with a whole value, 2.0, is taken as the integer 2. The loop below shows the limits
  // of that leniency: 1.5 and the string "7" are refused, as is -1.
  EXPECT_EQ(rt::run(news->ainvoke(rt::Map{{"symbol", "nvda"}, {"days", 2.0}})).get("news").as_list().size(),
            2u);
  for (const rt::Value& days : {rt::Value(-1), rt::Value("7"), rt::Value(1.5)})
    EXPECT_THROW(rt::run(news->ainvoke(rt::Map{{"symbol", "nvda"}, {"days", days}})), rt::ValidationError)
        << days.repr();
  EXPECT_THROW(rt::run(price->ainvoke(rt::make_map())), rt::ValidationError);
}

TEST_F(ExampleToolsStocks, InputRecordsCarryTheirTitlesDescriptionsAndDefaults) {
  const rt::Value price = rt::Value(tools::stock_price_input_schema().json_schema());
  EXPECT_EQ(price.get("title"), rt::Value("StockPriceInput"));
  EXPECT_EQ(price.get("description"), rt::Value("Input for the stock price tool."));
  EXPECT_EQ(price.get("required"), rt::Value::list({"symbol"}));
  EXPECT_EQ(price.at("properties").at("symbol").get("description"),
            rt::Value("The stock symbol (e.g., AAPL, MSFT) to get the price for."));

  const rt::Value news = rt::Value(tools::stock_news_input_schema().json_schema());
  EXPECT_EQ(news.get("title"), rt::Value("StockNewsInput"));
  EXPECT_EQ(news.get("description"), rt::Value("Input for the stock news tool."));
  EXPECT_EQ(news.get("required"), rt::Value::list({"symbol"}));
  EXPECT_EQ(news.at("properties").at("symbol").get("description"),
            rt::Value("The stock symbol (e.g., AAPL, MSFT) to get news for."));
  // The property is compared as a whole, so an extra key would fail too. The default is why days
  // is absent from the required list, and the minimum of 0 is the rule by which -1 is refused.
  EXPECT_EQ(news.at("properties").at("days"),
            rt::Value::map({{"type", "integer"},
                            {"description", "Number of days of news to retrieve."},
                            {"default", 7},
                            {"minimum", 0}}));
}

}  // namespace
