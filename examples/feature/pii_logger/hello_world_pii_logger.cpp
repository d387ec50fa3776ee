// hello_world_pii_logger: one log line holding personal data, written through the library's logger
// manager, whose loggers mask it: the line on standard error shows placeholders ("[ID_NUMBER]",
// "[EMAIL]", "[PHONE]", "[TAX_ID]") where the identity-card number, the e-mail address, the two
// phone numbers and the tax number stood. The program prints nothing itself.
//
//   examples/run_offline hello_world_pii_logger      (it needs no stand-in)
//
// The logger is "ornil_agents.examples.hello_world_pii_logger" at DEBUG; the record is one INFO
// line in the manager's format (JSON, its line breaks escaped). Masking is the library's own and
// always on, so the sample values never reach the output in the clear.
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "examples/common/program.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/log/logging.hpp"

namespace {

constexpr const char* PROGRAM = "hello_world_pii_logger";

// Sample Indonesian personal data, one kind a line: an identity-card number (KTP), an e-mail
// address, a mobile number in international and in national form, a tax number (NPWP).
const std::string sensitive_info =
    "contoh nomor ktp 3174015708900001\n"
    "contoh email budi.santoso@example.com\n"
    "contoh nomor telepon +628123456789 dan 0812345678901.\n"
    "contoh npwp 12.345.678.9-012.345";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "One log line holding personal data, masked by the library's logger on its way to standard error"};
  if (std::optional<int> done = ornil_agents::examples::common::parse_command_line(app, argc, argv, PROGRAM))
    return *done;
  ornil::rt::logging::Logger& logger =
      ornil_agents::utils::LoggerManager().get_logger("ornil_agents.examples.hello_world_pii_logger");
  logger.set_level(ornil::rt::logging::DEBUG);
  logger.info("Logging sensitive information for processing: \n" + sensitive_info);
  return 0;
}
