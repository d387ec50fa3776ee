/*
 * Checks how HTTP client settings, given as a loose map or as the schema's record, are turned into
 * the runtime's client options. The first test follows accepted values into the result, including
 * the defaults left alone when a setting is absent. The second expects an exception for an unknown
 * name, a wrong type or a bad number, and compares its full message. No request is sent.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ornil_agents/utils/http_client_options.hpp"
#include "tests/agents/langflow_test_support.hpp"

namespace {

namespace rt = ornil::rt;
using namespace std::chrono_literals;
using ornil_agents::testing::error_of;
using ornil_agents::utils::http_client_options;

TEST(HttpClientOptions, EachSettingReachesTheClientAndTheRestKeepItsDefaults) {
  // Compared field by field with a default-built object instead of fixed numbers, so the test
  // still holds if the client's defaults change.
  const rt::HttpClientOptions defaults;
  const rt::HttpClientOptions none = http_client_options(rt::Map{});
  EXPECT_EQ(none.connect_timeout, defaults.connect_timeout);
  EXPECT_EQ(none.read_timeout, defaults.read_timeout);
  EXPECT_EQ(none.follow_redirects, defaults.follow_redirects);
  EXPECT_EQ(none.trust_env, defaults.trust_env);

  const auto given =
      http_client_options(rt::Map{{"timeout", 2.5}, {"trust_env", true}, {"follow_redirects", true}});
  // The one timeout, in seconds, sets both the connect and the read limit: 2.5 becomes 2500 ms in
  // each.
  EXPECT_EQ(given.connect_timeout, 2500ms);
  EXPECT_EQ(given.read_timeout, 2500ms);
  EXPECT_EQ(given.timeout, 0ms);  // each wait is bounded, not the whole exchange
  EXPECT_TRUE(given.trust_env);
  EXPECT_TRUE(given.follow_redirects);
  EXPECT_EQ(http_client_options(rt::Map{{"timeout", 3}}).read_timeout, 3000ms);
  // Zero stands for no limit. A finite 1e300 seconds is far beyond any millisecond count, so it is
  // treated like infinity instead of overflowing in the conversion.
  for (const rt::Value& unbounded : {rt::Value(), rt::Value(1e300), rt::Value(INFINITY)}) {
    const auto options = http_client_options(rt::Map{{"timeout", unbounded}});
    EXPECT_EQ(options.connect_timeout, 0ms) << unbounded.repr();
    EXPECT_EQ(options.read_timeout, 0ms) << unbounded.repr();
  }

  // The record's defaults: 360 s, no proxy from the environment, redirects followed.
  const auto record = http_client_options(ornil_agents::schema::HttpxClientOptions{});
  EXPECT_EQ(record.read_timeout, 360s);
  EXPECT_FALSE(record.trust_env);
  EXPECT_TRUE(record.follow_redirects);
}

TEST(HttpClientOptions, UnknownNamesAndBadValuesAreRefused) {
  // A valid setting beside the unknown one does not help: the whole call is refused, and the
  // message names the offending key.
  EXPECT_EQ(error_of<rt::TypeError>([] {
              http_client_options(rt::Map{{"timeout", 1}, {"verify", false}});
            }),
            "HTTP client got an unexpected setting 'verify'");
  // A name without a field of its own sits in the record's extras, and is refused just as in a map
  // instead of being dropped.
  ornil_agents::schema::HttpxClientOptions with_extra;
  with_extra.extras().set("proxies", "http://proxy");
  EXPECT_EQ(error_of<rt::TypeError>([&] { http_client_options(with_extra); }),
            "HTTP client got an unexpected setting 'proxies'");
  // Values are not converted: "5" is not parsed as a number, and below 1 does not pass for true.
  EXPECT_EQ(error_of<rt::TypeError>([] {
              http_client_options(rt::Map{{"timeout", "5"}});
            }),
            "HTTP client setting 'timeout' must be a number of seconds or None, got str");
  EXPECT_EQ(error_of<rt::TypeError>([] {
              http_client_options(rt::Map{{"trust_env", 1}});
            }),
            "HTTP client setting 'trust_env' must be a bool, got int");
  // NaN compares false with every number, so a bare test for less than zero would let it through;
  // it has to be refused like -1.
  for (const double bad : {-1.0, static_cast<double>(NAN)})
    EXPECT_EQ(error_of<rt::ValueError>([&] {
                http_client_options(rt::Map{{"timeout", bad}});
              }),
              "HTTP client setting 'timeout' must not be negative");
}

}  // namespace
