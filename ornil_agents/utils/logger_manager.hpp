// The process-wide logging set-up of the library.
//
// Constructing a LoggerManager always reaches the one shared state; the first construction
// configures the root logger: its handlers are removed, one handler on standard error with the
// JSON-line formatter and the GoogleAdkLogFilter is attached, the same filter goes on the root
// logger, and the level becomes INFO. That first construction happens while the program starts,
// before main, in every program that links the library: handlers an application attaches from main
// on stay. The format and handler operations may be called from any thread. Every module takes its
// logger once:
//
//   static auto& logger = LoggerManager().get_logger("ornil_agents.agent.base_agent");
//
// get_logger also asks the connector library to mask personal data on that logger. When masking
// cannot be set up, one WARNING says so for the process ("Tarvo_core is not available"), or once
// per logger when setting it up failed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ornil_agents/utils/log_formatters.hpp"
#include "runtime/log/logging.hpp"

namespace ornil_agents::utils {

class LoggerManager {
 public:
  LoggerManager();

  // The logger of exactly that dotted name; the root logger for an absent or empty name.
  ornil::rt::logging::Logger& get_logger(const std::optional<std::string>& name = std::nullopt);

  // The root logger's level; loggers with a level of their own keep it.
  void set_level(int level);
  // "standardized" (JSON lines) or "traditional" (coloured text). Anything else raises
  // ValueError "output_format must be either 'standardized' or 'traditional'". Switching to
  // "traditional" always starts from DEFAULT_LOG_FORMAT and DEFAULT_DATE_FORMAT.
  void set_output_format(std::string_view output_format);
  // Only in "traditional" mode; ValueError otherwise.
  void set_log_format(std::string log_format);
  void set_date_format(std::string date_format);
  // The handler gets the current formatter and filters and is attached to the root logger; later
  // format changes reach it too.
  void add_handler(ornil::rt::logging::HandlerPtr handler);

  // Whether JSON lines colour their messages (raw colour codes, for a terminal to show). Decided at
  // set-up from whether standard error is a terminal; applications can ask for it either way.
  void set_json_color(bool enabled);

  std::string output_format() const;
  ornil::rt::logging::FormatterPtr formatter() const;
  std::vector<ornil::rt::logging::HandlerPtr> handlers() const;
  std::vector<ornil::rt::logging::FilterPtr> filters() const;

 private:
  static void initialize_root_logger();
  void init_tarvo_logger(const std::optional<std::string>& logger_name);
  void apply_formatter(ornil::rt::logging::FormatterPtr formatter);
};

// Whether the personal-data masking set-up is at hand.
bool tarvo_core_available();

namespace detail {
// Replaces the masking set-up (nullptr: unavailable) and returns the one in force.
using PiiMaskingSetup =
    std::function<void(const std::optional<std::string>& logger_name, bool pii_regex_process_enabled)>;
PiiMaskingSetup set_pii_masking_setup(PiiMaskingSetup setup);
// Forgets the set-up so that the next construction runs it again. Handlers stay attached.
void reset_logger_manager_for_tests();
}  // namespace detail

}  // namespace ornil_agents::utils
