/*
 * Checks that init_telemetry makes a configuration with a well-formed DSN readable through
 * active_telemetry_config and throws ValueError for a malformed one, and that the names given to
 * the functions instrumentor are afterwards reported by is_instrumented. Both the active
 * configuration and the traced names are read back through free functions, so they live outside
 * the single test.
 */
#include <gtest/gtest.h>

#include "platform/connectors/functions_instrumentor.hpp"
#include "platform/connectors/telemetry.hpp"
#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;

tarvo_core::TelemetryConfig config_with_dsn(std::string dsn) {
  return {.sentry_config = {.dsn = std::move(dsn),
                            .traces_sampler = nullptr,
                            .environment = "test",
                            .release = "p@1+2",
                            .send_default_pii = false,
                            .open_telemetry_config = std::nullopt}};
}

TEST(InitTelemetry, AcceptsAWellFormedDsnAndMakesItActive) {
  tarvo_core::init_telemetry(config_with_dsn("https://public@o1.ingest.example.io/42"));
  auto active = tarvo_core::active_telemetry_config();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->sentry_config.dsn, "https://public@o1.ingest.example.io/42");
  EXPECT_EQ(active->sentry_config.release, "p@1+2");
}

TEST(InitTelemetry, RefusesMalformedDsns) {
  // Each entry lacks one thing: all text, URL form, an http scheme, the key before the host, the
  // project after the slash, and the path itself.
  const char* dsns[] = {
      "", "not a url", "ftp://k@host/1", "https://host/1", "https://k@host/", "https://k@host"};
  for (const char* dsn : dsns)
    EXPECT_THROW(tarvo_core::init_telemetry(config_with_dsn(dsn)), rt::ValueError) << dsn;
}

TEST(FunctionsInstrumentor, TracesEachListedOperationOnce) {
  // The traced operations are process-wide: a class name of its own for each run of this test.
  static int runs = 0;
  const std::string type = "InstrTest" + std::to_string(++runs);
  EXPECT_FALSE(tarvo_core::is_instrumented(type + ".run"));
  // The ".run" name comes twice in one call, and the duplicate must be accepted without an error.
  tarvo_core::TARVOFunctionsInstrumentor().instrument({{type + ".run"}, {type + ".run"}, {type + ".stop"}});
  EXPECT_TRUE(tarvo_core::is_instrumented(type + ".run"));
  EXPECT_TRUE(tarvo_core::is_instrumented(type + ".stop"));
  EXPECT_FALSE(tarvo_core::is_instrumented(type + ".other"));
}

}  // namespace
