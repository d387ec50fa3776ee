/*
 * Carries a logging call from a named logger to the handlers that write it. Logger::log drops a
 * call below the effective level, builds one LogRecord on its stack and sends it through the
 * logger's filters and call_handlers, in the calling thread. That record travels by reference, so
 * a change made by a filter is seen by the filters and handlers after it. Filter and handler lists
 * are copied under their locks and walked unlocked, while levels, parents and propagation flags
 * are atomics. Registry keeps the tree of loggers and moves parents as names are added.
 */
#include "runtime/log/logging.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <unordered_map>

#include "runtime/text/format.hpp"
#include "runtime/time/clock.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/traceback.hpp"

namespace ornil::rt::logging {

std::string level_name(int level) {
  switch (level) {
    case CRITICAL: return "CRITICAL";
    case ERROR: return "ERROR";
    case WARNING: return "WARNING";
    case INFO: return "INFO";
    case DEBUG: return "DEBUG";
    case NOTSET: return "NOTSET";
    default: return "Level " + std::to_string(level);
  }
}

// ---- records ----

std::string LogRecord::get_message() const {
  std::string text = msg.str();
  // Without arguments the template is not formatted at all, so "100% done" comes out as written.
  if (args.empty()) return text;
  if (args.size() == 1 && args.front().is_map()) return percent_format(text, args.front().as_map());
  return percent_format(text, args);
}

double LogRecord::msecs() const {
  // floor rounds towards minus infinity, which keeps the fraction from going negative before the
  // epoch: 12.5 gives 500, and -0.25 gives -0.25 - (-1) = 0.75, so 750.
  double whole = std::floor(created);
  return std::floor((created - whole) * 1000.0);
}

// ---- filters ----

bool Filter::filter(LogRecord& record) {
  if (name_.empty() || record.name == name_) return true;
  // The name must be followed by a dot: a filter "a.b" keeps "a.b.c" but drops "a.bc". The strict
  // size test comes first, so the index below stays inside the record's name.
  return record.name.size() > name_.size() && record.name.compare(0, name_.size(), name_) == 0 &&
         record.name[name_.size()] == '.';
}

void Filterer::add_filter(FilterPtr filter) {
  std::lock_guard lock(mutex_);
  // Filters are compared by pointer, so two separate filters with equal names both stay.
  if (std::find(filters_.begin(), filters_.end(), filter) == filters_.end())
    filters_.push_back(std::move(filter));
}

void Filterer::remove_filter(const FilterPtr& filter) {
  std::lock_guard lock(mutex_);
  filters_.erase(std::remove(filters_.begin(), filters_.end(), filter), filters_.end());
}

std::vector<FilterPtr> Filterer::filters() const {
  std::lock_guard lock(mutex_);
  return filters_;
}

bool Filterer::filter(LogRecord& record) const {
  // Walks a copy, so a filter may add or remove filters without deadlock; the change counts from
  // the next record. The first refusal ends the loop, and later filters do not see the record.
  for (const auto& f : filters())
    if (!f->filter(record)) return false;
  return true;
}

// ---- formatters ----

Formatter::Formatter(std::optional<std::string> fmt, std::optional<std::string> datefmt)
    : fmt_(fmt.value_or("%(message)s")), datefmt_(std::move(datefmt)) {}

std::string Formatter::format_time(const LogRecord& record) const {
  std::time_t seconds = static_cast<std::time_t>(std::floor(record.created));
  std::tm local{};
  localtime_r(&seconds, &local);
  // Both branches give a temporary string, which the reference keeps alive to the end of the
  // function.
  const std::string& pattern = datefmt_ ? *datefmt_ : std::string("%Y-%m-%d %H:%M:%S");
  // strftime needs its room in advance and returns 0 when the result does not fit, which leaves
  // the text empty. The 17-character default pattern gets 64 + 17 * 4 = 132 bytes for 19
  // characters of output.
  std::string out(64 + pattern.size() * 4, '\0');
  size_t n = pattern.empty() ? 0 : std::strftime(out.data(), out.size(), pattern.c_str(), &local);
  out.resize(n);
  if (!datefmt_) {
    char ms[8];
    std::snprintf(ms, sizeof ms, ",%03d", static_cast<int>(record.msecs()));
    out += ms;
  }
  return out;
}

std::string Formatter::format(LogRecord& record) const {
  Map attributes{{"name", record.name},
                 {"msg", record.msg},
                 {"levelname", record.levelname},
                 {"levelno", record.levelno},
                 {"created", record.created},
                 {"msecs", record.msecs()},
                 {"process", static_cast<int64_t>(::getpid())}};
  // A template that does not fit its arguments throws here; Handler::handle catches that and
  // reports it.
  attributes.set("message", record.get_message());
  // The local time conversion is paid for only when the format names asctime.
  if (fmt_.find("%(asctime)") != std::string::npos) attributes.set("asctime", format_time(record));
  // log() has refused keys that match a standard attribute, but a record given directly to
  // Logger::handle has not passed that check.
  for (const auto& [key, value] : record.extra) attributes.set(key, value);
  std::string out = percent_format(fmt_, attributes);
  if (record.exc_info) {
    std::string trace = format_exception(record.exc_info);
    // One trailing line feed is dropped because StreamHandler::emit adds its own.
    if (!trace.empty() && trace.back() == '\n') trace.pop_back();
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += trace;
  }
  return out;
}

// ---- handlers ----

void Handler::set_formatter(FormatterPtr formatter) {
  std::lock_guard lock(formatter_mutex_);
  formatter_ = std::move(formatter);
}

FormatterPtr Handler::formatter() const {
  std::lock_guard lock(formatter_mutex_);
  return formatter_;
}

std::string Handler::format(LogRecord& record) const {
  // The local shared_ptr keeps the formatter alive while it works, even if set_formatter replaces
  // it meanwhile.
  if (auto f = formatter()) return f->format(record);
  static const Formatter plain;
  return plain.format(record);
}

void Handler::handle(LogRecord& record) {
  // Filters run before the lock and outside the try, so an exception from a filter does reach the
  // caller.
  if (!filters_.filter(record)) return;
  // Keeps records from several threads from mixing in the output. The mutex is not recursive, so
  // emit() and handle_error() must not log through this same handler.
  std::lock_guard lock(emit_mutex_);
  try {
    emit(record);
  } catch (...) {
    handle_error(record, current_ordinary_error());
  }
}

void Handler::handle_error(const LogRecord& record, const std::exception_ptr& error) {
  // Shows the raw template and arguments instead of get_message(), since merging them may be the
  // very step that failed.
  std::string report = "--- Logging error ---\n" + format_exception(error) + "Message: " + record.msg.repr() +
                       "\nArguments: " + Value(record.args).repr() + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

// The stream is borrowed: the handler does not close it, so it must stay open as long as the
// handler is used.
StreamHandler::StreamHandler(std::FILE* stream, int level) : Handler(level), stream_(stream) {}

bool StreamHandler::is_terminal() const { return ::isatty(::fileno(stream_)) == 1; }

void StreamHandler::emit(LogRecord& record) {
  // The whole line is built before anything is written, so a formatting error leaves no partial
  // output.
  std::string line = format(record);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

// ---- loggers ----

Logger::Logger(std::string name, Logger* parent, int level)
    : name_(std::move(name)), parent_(parent), level_(level) {}

int Logger::effective_level() const noexcept {
  // With "a.b" and "a" at NOTSET and the root at WARNING, "a.b" gets 30. NOTSET results only when
  // the root has it too.
  for (const Logger* l = this; l; l = l->parent())
    if (int level = l->level(); level != NOTSET) return level;
  return NOTSET;
}

void Logger::add_handler(HandlerPtr handler) {
  std::lock_guard lock(handlers_mutex_);
  if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end())
    handlers_.push_back(std::move(handler));
}

void Logger::remove_handler(const HandlerPtr& handler) {
  std::lock_guard lock(handlers_mutex_);
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

void Logger::clear_handlers() {
  std::lock_guard lock(handlers_mutex_);
  handlers_.clear();
}

std::vector<HandlerPtr> Logger::handlers() const {
  std::lock_guard lock(handlers_mutex_);
  // The copy shares ownership, so a handler removed during call_handlers lives until that walk is
  // over.
  return handlers_;
}

namespace {

// The names a record already holds; an extra field may not take one of them.
bool is_record_attribute(std::string_view key) {
  // Names such as lineno and threadName have no field in LogRecord but are refused all the same.
  static constexpr std::string_view names[] = {
      "name",       "msg",         "args",     "levelname", "levelno",  "pathname",        "filename",
      "module",     "lineno",      "funcName", "created",   "msecs",    "relativeCreated", "thread",
      "threadName", "processName", "process",  "exc_info",  "exc_text", "stack_info",      "message",
      "asctime"};
  return std::find(std::begin(names), std::end(names), key) != std::end(names);
}

Handler& last_resort() {
  // Never deleted, so it still works for records logged while statics are being destroyed at exit.
  static StreamHandler* handler = new StreamHandler(stderr, WARNING);
  return *handler;
}

}  // namespace

void Logger::log(int level, Value msg, List args, LogOptions options) {
  // Comes before the check of the extra keys, so a disabled call does not throw for a reserved
  // one.
  if (!is_enabled_for(level)) return;
  for (const auto& [key, value] : options.extra)
    if (is_record_attribute(key)) throw KeyError("Attempt to overwrite '" + key + "' in LogRecord");
  LogRecord record{.name = name_,
                   .msg = std::move(msg),
                   .args = std::move(args),
                   .levelname = level_name(level),
                   .levelno = level,
                   .created = clock::time(),
                   .exc_info = std::move(options.exc_info),
                   .extra = std::move(options.extra)};
  handle(record);
}

// Does not look at the logger's level; only log() and the wrappers around it do.
void Logger::handle(LogRecord& record) {
  if (filters_.filter(record)) call_handlers(record);
}

void Logger::call_handlers(LogRecord& record) {
  size_t found = 0;
  // The flag tested is that of the logger being left: if "a" does not propagate, a record from
  // "a.b" reaches the handlers of "a.b" and "a" but not the root's.
  for (Logger* l = this; l; l = l->propagate() ? l->parent() : nullptr) {
    for (const auto& handler : l->handlers()) {
      // Counted before the level test, so a handler that declines the record still keeps the last
      // resort silent. Ancestors' own levels play no part here.
      ++found;
      if (record.levelno >= handler->level()) handler->handle(record);
    }
  }
  if (found == 0 && record.levelno >= last_resort().level()) last_resort().handle(record);
}

// ---- the registry of loggers ----

class Registry {
 public:
  Registry() : root_(new Logger("root", nullptr, WARNING)) {}

  Logger& root() { return *root_; }

  Logger& get(std::string_view name) {
    if (name.empty()) return *root_;
    // Held over lookup, creation and re-parenting, so two threads asking for one new name get the
    // same object.
    std::lock_guard lock(mutex_);
    if (auto it = loggers_.find(std::string(name)); it != loggers_.end()) return *it->second;
    Logger* logger = new Logger(std::string(name), nearest_ancestor(name), NOTSET);
    // Loggers made earlier below the new one now hang from it when it is nearer than their parent.
    std::string prefix = std::string(name) + ".";
    for (auto& [other_name, other] : loggers_) {
      if (other_name.compare(0, prefix.size(), prefix) != 0) continue;
      Logger* parent = other->parent();
      // If "a.b.c" hangs from "a", a new "a.b" takes it over (1 < 3); if it hangs from "a.b", a
      // new "a" leaves it there. The root is tested by pointer because the length of its name, 4,
      // says nothing about depth. The store is atomic since other threads walk parents without
      // this lock.
      if (parent == root_ || parent->name().size() < name.size()) other->parent_.store(logger);
    }
    loggers_.emplace(std::string(name), logger);
    return *logger;
  }

 private:
  // Call with mutex_ held. For "a.b.c" it looks up "a.b", then "a", then falls back to the root.
  Logger* nearest_ancestor(std::string_view name) {
    for (size_t dot = name.rfind('.'); dot != std::string_view::npos; dot = name.rfind('.', dot - 1)) {
      if (auto it = loggers_.find(std::string(name.substr(0, dot))); it != loggers_.end()) return it->second;
      // At dot 0, dot - 1 would wrap to the largest size_t and the search would start again from
      // the end, without end.
      if (dot == 0) break;
    }
    return root_;
  }

  // Guards loggers_. root_ is set once in the constructor, so root() needs no lock.
  std::mutex mutex_;
  Logger* root_;
  // Loggers live as long as the process, as handles to them are kept in statics everywhere.
  std::unordered_map<std::string, Logger*> loggers_;
};

namespace {
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}
}  // namespace

Logger& get_logger(std::string_view name) { return registry().get(name); }
Logger& root_logger() { return registry().root(); }

}  // namespace ornil::rt::logging
