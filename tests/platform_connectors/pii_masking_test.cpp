#include <gtest/gtest.h>

#include "platform/connectors/pii_masking.hpp"
#include "runtime/log/logging.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;

TEST(MaskPii, ReplacesPersonalData) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"mail ann.lee+x@example.co.uk now", "mail [EMAIL] now"},
      {"card 4111 1111 1111 1111.", "card [CARD_NUMBER]."},
      {"card 4111-1111-1111-1112 fails Luhn", "card 4111-1111-1111-1112 fails Luhn"},
      {"call +44 20 7946 0958", "call [PHONE]"},
      {"call (555) 123-4567", "call [PHONE]"},
      {"Authorization: Bearer abcdefgh12345678", "Authorization: [SECRET]"},
      {"key sk-abcdefghijklmnopqrstuvwx", "key [SECRET]"},
      {"order 42 of 2024-05-01", "order 42 of 2024-05-01"},
      {"on 12.05.2024 at 10:30", "on 12.05.2024 at 10:30"},
      {"naïve café ☕", "naïve café ☕"},
  };
  for (const auto& c : cases) EXPECT_EQ(tarvo_core::mask_pii(c.text), c.masked) << c.text;
}

TEST(MaskSecrets, ReplacesOnlySecrets) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"Authorization: Bearer abcdefgh12345678", "Authorization: [SECRET]"},
      {"keys sk-abcdefghijklmnopqrstuvwx and pk-ABCDEFGHIJKLMNOP_1234", "keys [SECRET] and [SECRET]"},
      {"rk-abcdefghijklmnop1234 then +44 20 7946 0958", "[SECRET] then +44 20 7946 0958"},
      {"mail ann.lee@example.com, card 4111 1111 1111 1111",
       "mail ann.lee@example.com, card 4111 1111 1111 1111"},
      {"sk-short stays", "sk-short stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(tarvo_core::mask_secrets(c.text), c.masked) << c.text;
}

TEST(PiiLoggingHandler, MasksRecordsOfThatLoggerOnce) {
  auto& logger = logging::get_logger("piitest.masked");
  logger.set_propagate(false);
  logger.set_level(logging::INFO);
  auto handler = std::make_shared<ornil::testing::CaptureHandler>();
  logger.add_handler(handler);
  tarvo_core::init_regex_pii_logging_handler(std::string("piitest.masked"), true);
  tarvo_core::init_regex_pii_logging_handler(std::string("piitest.masked"), true);
  EXPECT_EQ(logger.filters().size(), 1u) << "a repeated set-up adds nothing";
  logger.log(logging::INFO, "user %s wrote", {"bob@example.com"},
             {.extra = rt::Map{{"contact", "bob@example.com"}, {"n", 3}}, .exc_info = nullptr});
  auto records = handler->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].get_message(), "user [EMAIL] wrote");
  EXPECT_EQ(records[0].extra.at("contact"), rt::Value("[EMAIL]"));
  EXPECT_EQ(records[0].extra.at("n"), rt::Value(3));
  logger.remove_handler(handler);
}

TEST(PiiLoggingHandler, DisabledLeavesTheLoggerAlone) {
  tarvo_core::init_regex_pii_logging_handler(std::string("piitest.off"), false);
  EXPECT_TRUE(logging::get_logger("piitest.off").filters().empty());
}

}  // namespace
