/*
 * Holds the logging configuration that the whole process shares and carries format changes to the
 * handlers recorded in it. LoggerManager objects have no data of their own: the first construction
 * sets up the root logger, and later ones act on the same State. A format change builds a new
 * formatter and hands it to each recorded handler, while get_logger first tries the masking set-up
 * and then looks the logger up. Separate mutexes guard the one-time set-up, the format and
 * handlers, and the masking reports. Where the first two are held together, the set-up lock is
 * taken first.
 */
#include "ornil_agents/utils/logger_manager.hpp"

#include <mutex>
#include <set>

#include "platform/connectors/pii_masking.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;

namespace {

struct State {
  std::mutex lock;  // guards the check-and-create of the set-up
  bool instance = false;

  // Guards what follows: the format and handler operations may be called from any thread.
  mutable std::mutex config_lock;
  logging::Logger* root_logger = nullptr;
  // The handlers that format changes reach. Absent before the set-up and after a reset, which
  // readers treat as an empty list.
  std::optional<std::vector<logging::HandlerPtr>> handlers;
  std::vector<logging::FilterPtr> filters;
  logging::FormatterPtr formatter;
  std::string output_format = "standardized";
  // Kept apart from the formatter, so a switch to traditional and back does not lose the choice.
  bool json_color = false;

  // What has been said about masking, so that each fault is reported once.
  std::mutex masking_lock;
  detail::PiiMaskingSetup masking_setup = tarvo_core::init_regex_pii_logging_handler;
  bool unavailable_reported = false;
  std::set<std::string> failures_reported;
};

// Built on first use, so an initializer that runs before this file's own still finds it. It is
// never deleted, so code that logs while static objects are being destroyed can still reach it.
State& state() {
  static State* s = new State();
  return *s;
}

}  // namespace

// The set-up runs while the program starts, before main: the library's loggers write through it
// from their first record, and handlers an application attaches afterwards stay. The library's link
// options name this symbol (ornil_agents/CMakeLists.txt), so every program that links the library
// keeps this file and runs its initializer. Code that logs earlier still, from an initializer of
// its own, meets the construction's own check and sets up there.
extern "C" const bool ornil_agents_logging_set_up = (LoggerManager(), true);

bool tarvo_core_available() {
  State& s = state();
  std::lock_guard lock(s.masking_lock);
  return static_cast<bool>(s.masking_setup);
}

LoggerManager::LoggerManager() {
  State& s = state();
  std::lock_guard lock(s.lock);
  if (!s.instance) {
    s.instance = true;
    initialize_root_logger();
  }
}

void LoggerManager::initialize_root_logger() {
  State& s = state();
  std::lock_guard lock(s.config_lock);
  s.root_logger = &logging::root_logger();
  s.root_logger->clear_handlers();
  auto handler = std::make_shared<logging::StreamHandler>(stderr);
  s.json_color = handler->is_terminal();
  s.formatter = std::make_shared<StandardizedFormatter>(s.json_color);
  handler->set_formatter(s.formatter);
  s.handlers = std::vector<logging::HandlerPtr>{handler};
  s.filters = {std::make_shared<GoogleAdkLogFilter>()};
  for (const auto& f : s.filters) {
    handler->add_filter(f);
    s.root_logger->add_filter(f);
  }
  s.root_logger->add_handler(handler);
  s.root_logger->set_level(logging::INFO);
}

void LoggerManager::init_tarvo_logger(const std::optional<std::string>& logger_name) {
  State& s = state();
  // Guards the masking fields but is released before the set-up runs or a warning is logged. The
  // mutex is not recursive, so a set-up that called get_logger with the lock held would block on
  // itself.
  std::unique_lock lock(s.masking_lock);
  auto setup = s.masking_setup;
  if (!setup) {
    if (s.unavailable_reported) return;
    // Marked before unlocking, so of several threads arriving together just one logs the warning.
    s.unavailable_reported = true;
    lock.unlock();
    logging::root_logger().warning("Tarvo_core is not available");
    return;
  }
  lock.unlock();
  try {
    setup(logger_name, true);
  } catch (...) {
    auto error = rt::current_ordinary_error();
    lock.lock();
    // insert reports false for a name already in the set, so a repeated failure on the same logger
    // ends here without a second warning.
    if (!s.failures_reported.insert(logger_name.value_or("")).second) return;
    lock.unlock();
    logging::root_logger().warning("Failed to initialize Regex PII logging handler: " +
                                   rt::error_text(error));
  }
}

logging::Logger& LoggerManager::get_logger(const std::optional<std::string>& name) {
  init_tarvo_logger(name);
  if (name && !name->empty()) return logging::get_logger(*name);
  return logging::root_logger();
}

void LoggerManager::set_level(int level) { logging::root_logger().set_level(level); }

// With config_lock held.
void LoggerManager::apply_formatter(logging::FormatterPtr formatter) {
  // Locking config_lock here would deadlock, as the callers hold it already. The loop may walk a
  // copy of the list, because the copied pointers still lead to the live handlers.
  State& s = state();
  s.formatter = std::move(formatter);
  for (const auto& handler : s.handlers.value_or(std::vector<logging::HandlerPtr>{}))
    handler->set_formatter(s.formatter);
}

void LoggerManager::set_output_format(std::string_view output_format) {
  // Checked before anything is touched, so a rejected name leaves the format in force.
  if (output_format != "standardized" && output_format != "traditional")
    throw rt::ValueError("output_format must be either 'standardized' or 'traditional'");
  State& s = state();
  std::lock_guard lock(s.config_lock);
  s.output_format = std::string(output_format);
  if (output_format == "standardized")
    apply_formatter(std::make_shared<StandardizedFormatter>(s.json_color));
  else
    apply_formatter(std::make_shared<ColoredFormatter>(DEFAULT_LOG_FORMAT, std::string(DEFAULT_DATE_FORMAT)));
}

void LoggerManager::set_log_format(std::string log_format) {
  State& s = state();
  std::lock_guard lock(s.config_lock);
  if (s.output_format != "traditional")
    throw rt::ValueError(
        "set_log_format is only available in traditional mode. Use set_output_format('traditional') first.");
  // Formatters are replaced, not edited, so the date format is carried over from the current one.
  // Setting "%(message)s" here and then "%H:%M" through set_date_format leaves both in force.
  apply_formatter(
      std::make_shared<ColoredFormatter>(std::move(log_format), s.formatter->datefmt().value_or("")));
}

void LoggerManager::set_date_format(std::string date_format) {
  State& s = state();
  std::lock_guard lock(s.config_lock);
  if (s.output_format != "traditional")
    throw rt::ValueError(
        "set_date_format is only available in traditional mode. Use set_output_format('traditional') first.");
  apply_formatter(std::make_shared<ColoredFormatter>(s.formatter->fmt(), std::move(date_format)));
}

void LoggerManager::add_handler(logging::HandlerPtr handler) {
  State& s = state();
  std::lock_guard lock(s.config_lock);
  // Formatter and filters go on before the handler is attached, so the first record it receives
  // from the root logger already meets them.
  handler->set_formatter(s.formatter);
  for (const auto& f : s.filters) handler->add_filter(f);
  logging::root_logger().add_handler(handler);
  if (!s.handlers) s.handlers.emplace();
  s.handlers->push_back(std::move(handler));
}

void LoggerManager::set_json_color(bool enabled) {
  State& s = state();
  std::lock_guard lock(s.config_lock);
  // Stored in traditional mode too, where it shows no effect until the next switch to
  // "standardized".
  s.json_color = enabled;
  if (s.output_format == "standardized") apply_formatter(std::make_shared<StandardizedFormatter>(enabled));
}

std::string LoggerManager::output_format() const {
  std::lock_guard lock(state().config_lock);
  return state().output_format;
}
logging::FormatterPtr LoggerManager::formatter() const {
  std::lock_guard lock(state().config_lock);
  return state().formatter;
}
std::vector<logging::HandlerPtr> LoggerManager::handlers() const {
  std::lock_guard lock(state().config_lock);
  return state().handlers.value_or(std::vector<logging::HandlerPtr>{});
}
std::vector<logging::FilterPtr> LoggerManager::filters() const {
  std::lock_guard lock(state().config_lock);
  return state().filters;
}

namespace detail {

PiiMaskingSetup set_pii_masking_setup(PiiMaskingSetup setup) {
  State& s = state();
  std::lock_guard lock(s.masking_lock);
  // After the swap the parameter holds the previous set-up, which is what gets returned. Clearing
  // the reports lets faults of the new one be logged afresh.
  std::swap(s.masking_setup, setup);
  s.unavailable_reported = false;
  s.failures_reported.clear();
  return setup;
}

void reset_logger_manager_for_tests() {
  State& s = state();
  std::lock_guard lock(s.lock);
  std::lock_guard config(s.config_lock);
  s.instance = false;
  s.root_logger = nullptr;
  s.handlers.reset();
  s.filters.clear();
  s.formatter.reset();
  // Must be restored here, because initialize_root_logger installs a JSON formatter without
  // setting this name.
  s.output_format = "standardized";
}

}  // namespace detail

}  // namespace ornil_agents::utils
