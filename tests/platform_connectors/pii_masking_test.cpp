#include <gtest/gtest.h>

#include "platform/connectors/pii_masking.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/traceback.hpp"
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

TEST(PiiLoggingHandler, MasksTheRecordsErrorItsCausesAndATemplateThatDoesNotFit) {
  auto& logger = logging::get_logger("piitest.errors");
  logger.set_propagate(false);
  logger.set_level(logging::INFO);
  auto handler = std::make_shared<ornil::testing::CaptureHandler>();
  logger.add_handler(handler);
  tarvo_core::init_regex_pii_logging_handler(std::string("piitest.errors"), true);
  const auto cause = std::make_exception_ptr(rt::KeyError("card 4111 1111 1111 1111"));
  const auto error = std::make_exception_ptr(
      rt::RuntimeError("customer budi.santoso@example.com ktp 3174015708900001 failed", cause));
  logger.log(logging::ERROR, "Send failed", {}, {.extra = {}, .exc_info = error});
  ASSERT_EQ(handler->lines().size(), 1u);
  EXPECT_EQ(handler->lines()[0],
            "Send failed\n"
            "KeyError: 'card [CARD_NUMBER]'\n\n"
            "The above exception was the direct cause of the following exception:\n\n"
            "RuntimeError: customer [EMAIL] ktp [ID_NUMBER] failed");
  const std::exception_ptr kept = handler->records()[0].exc_info;
  EXPECT_EQ(rt::error_text(kept), "customer [EMAIL] ktp [ID_NUMBER] failed");  // what JSON lines show
  try {
    std::rethrow_exception(rt::exception_chain(kept).at(1));
  } catch (const rt::Error& e) {
    EXPECT_EQ(e.message(), "card [CARD_NUMBER]");
    EXPECT_EQ(e.type_name(), "KeyError");
  }
  const auto plain = std::make_exception_ptr(rt::ValueError("nothing personal"));
  logger.log(logging::ERROR, "Again", {}, {.extra = {}, .exc_info = plain});
  EXPECT_EQ(handler->records().at(1).exc_info, plain) << "an error with nothing to mask stays as it is";

  testing::internal::CaptureStderr();
  logger.log(logging::INFO, "mail %s then %s", {"bob@example.com"});  // one argument short
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("--- Logging error ---"), std::string::npos) << report;
  EXPECT_NE(report.find("[EMAIL]"), std::string::npos) << report;
  EXPECT_EQ(report.find("bob@"), std::string::npos) << report;
  logger.remove_handler(handler);
}

// Indonesian personal data as a log line carries it: an identity-card number (NIK), an e-mail
// address, mobile numbers in international and national form, and a punctuated tax number (NPWP).
constexpr const char* kIndonesianSample =
    "contoh nomor ktp 3201234567890123\n"
    "contoh email budi.santoso@example.com\n"
    "contoh nomor telepon +628123456789 dan 0812345678901.\n"
    "contoh npwp 12.345.678.9-012.345";

TEST(PiiMasking, TheIndonesianSampleKeepsItsLabelsAndLosesEveryValue) {
  EXPECT_EQ(tarvo_core::mask_pii(kIndonesianSample),
            "contoh nomor ktp [ID_NUMBER]\n"
            "contoh email [EMAIL]\n"
            "contoh nomor telepon [PHONE] dan [PHONE].\n"
            "contoh npwp [TAX_ID]");

  auto& logger = logging::get_logger("piitest.indonesian");
  logger.set_propagate(false);
  logger.set_level(logging::DEBUG);
  auto handler = std::make_shared<ornil::testing::CaptureHandler>();
  logger.add_handler(handler);
  tarvo_core::init_regex_pii_logging_handler(std::string("piitest.indonesian"), true);
  logger.info(std::string("Logging sensitive information for processing: \n") + kIndonesianSample);
  const std::string line = handler->records().at(0).get_message();
  for (const char* value : {"3201234567890123", "budi.santoso", "628123456789", "0812345678901", "012.345"})
    EXPECT_EQ(line.find(value), std::string::npos) << value << " in " << line;
  EXPECT_EQ(line.rfind("Logging sensitive information for processing: \ncontoh nomor ktp ", 0), 0u) << line;
  logger.remove_handler(handler);
}

TEST(PiiMasking, SixteenDigitsAreAnIdentityNumberByItsShapeOrItsLabelNotByTheirCount) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"id 3174051708900001", "id [ID_NUMBER]"},      // Jakarta, born 17 August 1990
      {"id 3273015504850002", "id [ID_NUMBER]"},      // a woman's: the day plus 40
      {"NIK: 1234567890123456", "NIK: [ID_NUMBER]"},  // no NIK's shape, but labelled
      {"nomor induk 9999999999999999", "nomor induk [ID_NUMBER]"},
      {"at 1700000000123456 us", "at 1700000000123456 us"},  // a timestamp in microseconds
      {"row 0000123400001234", "row 0000123400001234"},
      {"ref 9999999999999999", "ref 9999999999999999"},
      {"bad date 3201013113990001", "bad date 3201013113990001"},  // the 13th month
      {"long 12345678901234567", "long 12345678901234567"},
      {"ts=1700000000 id=2024051301", "ts=1700000000 id=2024051301"},
  };
  for (const Case& c : cases) EXPECT_EQ(tarvo_core::mask_pii(c.text), c.masked) << c.text;
}

TEST(PiiMasking, TaxNumbersInTheirPunctuatedFormAndPhonesWrittenUnbroken) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"NPWP 01.234.567.8-901.234.", "NPWP [TAX_ID]."},
      {"version 12.345.678.9-012.3456", "version 12.345.678.9-012.3456"},
      {"call +6281234567890 now", "call [PHONE] now"},
      {"call 081234567890", "call [PHONE]"},
      {"pi is 3.0812345678", "pi is 3.0812345678"},
      {"card 4111111111111111", "card [CARD_NUMBER]"},
      {"epoch 1700000000000001", "epoch 1700000000000001"},  // passes Luhn, but no card begins with 1
  };
  for (const Case& c : cases) EXPECT_EQ(tarvo_core::mask_pii(c.text), c.masked) << c.text;
}

TEST(PiiLoggingHandler, DisabledLeavesTheLoggerAlone) {
  tarvo_core::init_regex_pii_logging_handler(std::string("piitest.off"), false);
  EXPECT_TRUE(logging::get_logger("piitest.off").filters().empty());
}

}  // namespace
