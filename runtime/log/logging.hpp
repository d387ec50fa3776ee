// The process's logging facility, with the host language's semantics.
//
// Loggers are named in a dotted hierarchy under one root logger ("a.b" is a child of "a"). A record
// written on a logger is checked against the logger's effective level (its own, or that of its
// nearest ancestor with one), then against the filters of that logger only, and is then offered to
// the handlers of the logger and of each ancestor, up to the root or to the first logger that does
// not propagate. Each handler checks its own level and filters, then formats and writes the record
// under its lock. When no handler is found at all, a last-resort handler writes WARNING and above to
// standard error.
//
// Messages are %-templates whose arguments are merged only when a record is formatted, so a
// disabled level costs no formatting:
//
//   auto& log = logging::get_logger("ornil_agents.agent");
//   log.info("Timezone '%s' was not found", name);
//   log.log(logging::ERROR, "Send failed", {}, {.extra = Map{{"agent", "a"}}, .exc_info = error});
#pragma once

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value/value.hpp"

namespace ornil::rt::logging {

inline constexpr int NOTSET = 0;
inline constexpr int DEBUG = 10;
inline constexpr int INFO = 20;
inline constexpr int WARNING = 30;
inline constexpr int ERROR = 40;
inline constexpr int CRITICAL = 50;

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "NOTSET", otherwise "Level N".
std::string level_name(int level);

// One logging call. `extra` holds the caller's extra fields in the order given; they are the
// record's attributes beyond the standard ones.
struct LogRecord {
  std::string name{};
  Value msg{};
  List args{};
  std::string levelname{};
  int levelno = NOTSET;
  double created = 0;             // seconds since the epoch, from rt::clock
  std::exception_ptr exc_info{};  // empty when the record carries no exception
  Map extra{};

  // str(msg), merged with args by %-formatting when there are any; a single mapping argument
  // fills %(key)s conversions. Raises what percent_format raises for a template that does not fit.
  std::string get_message() const;
  double msecs() const;  // the millisecond part of `created`
};

class Filter {
 public:
  // A filter with a name keeps only the records of that logger and of its descendants; without one
  // it keeps everything. Subclasses decide by their own rule.
  explicit Filter(std::string name = {}) : name_(std::move(name)) {}
  virtual ~Filter() = default;
  // False drops the record. A filter may change the record it is given.
  virtual bool filter(LogRecord& record);

 private:
  std::string name_;
};

using FilterPtr = std::shared_ptr<Filter>;

// An ordered list of filters; a record passes when every filter keeps it.
class Filterer {
 public:
  void add_filter(FilterPtr filter);  // a filter already present is not added twice
  void remove_filter(const FilterPtr& filter);
  std::vector<FilterPtr> filters() const;
  bool filter(LogRecord& record) const;

 private:
  mutable std::mutex mutex_;
  std::vector<FilterPtr> filters_;
};

// Turns a record into text with a %-style format over the record's attributes: name, msg,
// levelname, levelno, created, msecs, asctime, message, process and every extra field. The
// exception's text, when the record carries one, follows on the next lines.
class Formatter {
 public:
  // Without a format, "%(message)s"; without a date format, "%Y-%m-%d %H:%M:%S" followed by a
  // comma and the milliseconds.
  explicit Formatter(std::optional<std::string> fmt = std::nullopt,
                     std::optional<std::string> datefmt = std::nullopt);
  virtual ~Formatter() = default;

  virtual std::string format(LogRecord& record) const;
  // The creation time in local time, by strftime with the date format.
  std::string format_time(const LogRecord& record) const;

  const std::string& fmt() const noexcept { return fmt_; }
  const std::optional<std::string>& datefmt() const noexcept { return datefmt_; }

 private:
  std::string fmt_;
  std::optional<std::string> datefmt_;
};

using FormatterPtr = std::shared_ptr<Formatter>;

class Handler {
 public:
  explicit Handler(int level = NOTSET) : level_(level) {}
  virtual ~Handler() = default;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  int level() const noexcept { return level_.load(); }
  void set_level(int level) noexcept { level_.store(level); }
  void set_formatter(FormatterPtr formatter);
  FormatterPtr formatter() const;

  void add_filter(FilterPtr filter) { filters_.add_filter(std::move(filter)); }
  void remove_filter(const FilterPtr& filter) { filters_.remove_filter(filter); }
  std::vector<FilterPtr> filters() const { return filters_.filters(); }

  // Runs the filters, then emit() under the handler's lock. An ordinary error of formatting or
  // writing goes to handle_error and the record is dropped; nothing reaches the logging call.
  void handle(LogRecord& record);
  // The record as the handler's formatter (or a plain Formatter) writes it.
  std::string format(LogRecord& record) const;

 protected:
  virtual void emit(LogRecord& record) = 0;
  // Reports a failed record on standard error: "--- Logging error ---", the error, the message
  // template and its arguments.
  virtual void handle_error(const LogRecord& record, const std::exception_ptr& error);

 private:
  std::atomic<int> level_;
  Filterer filters_;
  mutable std::mutex formatter_mutex_;
  FormatterPtr formatter_;
  std::mutex emit_mutex_;
};

using HandlerPtr = std::shared_ptr<Handler>;

// Writes each formatted record and a line feed to a C stream, flushing after each.
class StreamHandler : public Handler {
 public:
  explicit StreamHandler(std::FILE* stream = stderr, int level = NOTSET);
  std::FILE* stream() const noexcept { return stream_; }
  bool is_terminal() const;

 protected:
  void emit(LogRecord& record) override;

 private:
  std::FILE* stream_;
};

// Extra parts of one logging call.
struct LogOptions {
  Map extra{};  // keys may not repeat a record attribute: KeyError "Attempt to overwrite 'name' in LogRecord"
  std::exception_ptr exc_info{};
};

class Logger {
 public:
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& name() const noexcept { return name_; }
  Logger* parent() const noexcept { return parent_.load(); }

  int level() const noexcept { return level_.load(); }
  void set_level(int level) noexcept { level_.store(level); }
  int effective_level() const noexcept;
  bool is_enabled_for(int level) const noexcept { return level >= effective_level(); }

  bool propagate() const noexcept { return propagate_.load(); }
  void set_propagate(bool propagate) noexcept { propagate_.store(propagate); }

  void add_handler(HandlerPtr handler);  // a handler already attached is not added twice
  void remove_handler(const HandlerPtr& handler);
  void clear_handlers();
  std::vector<HandlerPtr> handlers() const;

  // Filters here see only the records written on this logger, not those of its descendants.
  void add_filter(FilterPtr filter) { filters_.add_filter(std::move(filter)); }
  void remove_filter(const FilterPtr& filter) { filters_.remove_filter(filter); }
  std::vector<FilterPtr> filters() const { return filters_.filters(); }

  void log(int level, Value msg, List args = {}, LogOptions options = {});

  template <class... A>
  void debug(std::string_view msg, const A&... args) {
    log_args(DEBUG, msg, args...);
  }
  template <class... A>
  void info(std::string_view msg, const A&... args) {
    log_args(INFO, msg, args...);
  }
  template <class... A>
  void warning(std::string_view msg, const A&... args) {
    log_args(WARNING, msg, args...);
  }
  template <class... A>
  void error(std::string_view msg, const A&... args) {
    log_args(ERROR, msg, args...);
  }
  template <class... A>
  void critical(std::string_view msg, const A&... args) {
    log_args(CRITICAL, msg, args...);
  }
  // At ERROR, with the exception being handled (none outside a handler).
  template <class... A>
  void exception(std::string_view msg, const A&... args) {
    if (is_enabled_for(ERROR))
      log(ERROR, Value(msg), List{Value(args)...}, {.extra = {}, .exc_info = std::current_exception()});
  }

  // Offers a finished record to this logger's filters and then to the handlers up the hierarchy.
  void handle(LogRecord& record);

 private:
  friend class Registry;
  Logger(std::string name, Logger* parent, int level);

  template <class... A>
  void log_args(int level, std::string_view msg, const A&... args) {
    if (is_enabled_for(level)) log(level, Value(msg), List{Value(args)...});
  }
  void call_handlers(LogRecord& record);

  std::string name_;
  std::atomic<Logger*> parent_;
  std::atomic<int> level_;
  std::atomic<bool> propagate_{true};
  Filterer filters_;
  mutable std::mutex handlers_mutex_;
  std::vector<HandlerPtr> handlers_;
};

// The logger of that dotted name, created on first use and the same object ever after; an empty
// name gives the root logger (named "root", level WARNING until set).
Logger& get_logger(std::string_view name = {});
Logger& root_logger();

}  // namespace ornil::rt::logging
