// Captures log records in tests: attach a CaptureHandler to a logger (usually the root) for the
// life of a LogCapture, then read what arrived.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::testing {

class CaptureHandler : public ornil::rt::logging::Handler {
 public:
  using Handler::Handler;

  std::vector<ornil::rt::logging::LogRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // The lines the handler's formatter wrote, one per record.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The merged messages of the records at `level` (all levels when NOTSET).
  std::vector<std::string> messages(int level = ornil::rt::logging::NOTSET) const {
    std::vector<std::string> out;
    for (const auto& r : records())
      if (level == ornil::rt::logging::NOTSET || r.levelno == level) out.push_back(r.get_message());
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
    lines_.clear();
  }

 protected:
  void emit(ornil::rt::logging::LogRecord& record) override {
    std::string line = format(record);
    std::lock_guard lock(mutex_);
    records_.push_back(record);
    lines_.push_back(std::move(line));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ornil::rt::logging::LogRecord> records_;
  std::vector<std::string> lines_;
};

// Attaches a capture handler to `logger` and lowers the logger's level to `level` while it lives.
class LogCapture {
 public:
  explicit LogCapture(ornil::rt::logging::Logger& logger = ornil::rt::logging::root_logger(),
                      int level = ornil::rt::logging::DEBUG)
      : logger_(logger), saved_level_(logger.level()), handler_(std::make_shared<CaptureHandler>()) {
    logger_.set_level(level);
    logger_.add_handler(handler_);
  }
  ~LogCapture() {
    logger_.remove_handler(handler_);
    logger_.set_level(saved_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  CaptureHandler& handler() { return *handler_; }
  const std::shared_ptr<CaptureHandler>& handler_ptr() { return handler_; }
  std::vector<std::string> messages(int level = ornil::rt::logging::NOTSET) const {
    return handler_->messages(level);
  }

 private:
  ornil::rt::logging::Logger& logger_;
  int saved_level_;
  std::shared_ptr<CaptureHandler> handler_;
};

// While it lives, the first `times` records on `logger` whose message starts with `prefix` make the
// log call raise RuntimeError, as a faulty filter would (a masking filter's pattern past its
// limits): a handler's error is reported and swallowed by logging, a filter's reaches the code that
// logs.
class RaisingLogFilter {
 public:
  RaisingLogFilter(ornil::rt::logging::Logger& logger, std::string prefix, int times = 1)
      : logger_(logger), filter_(std::make_shared<Filter>(std::move(prefix), times)) {
    logger_.add_filter(filter_);
  }
  ~RaisingLogFilter() { logger_.remove_filter(filter_); }
  RaisingLogFilter(const RaisingLogFilter&) = delete;
  RaisingLogFilter& operator=(const RaisingLogFilter&) = delete;

  // How many records raised so far.
  int raised() const { return filter_->raised.load(); }

 private:
  struct Filter : ornil::rt::logging::Filter {
    Filter(std::string prefix, int times) : prefix(std::move(prefix)), times(times) {}
    bool filter(ornil::rt::logging::LogRecord& record) override {
      if (record.get_message().rfind(prefix, 0) != 0 || matched.fetch_add(1) >= times) return true;
      raised.fetch_add(1);
      throw ornil::rt::RuntimeError("the log filter failed");
    }
    const std::string prefix;
    const int times;
    std::atomic<int> matched{0};
    std::atomic<int> raised{0};
  };

  ornil::rt::logging::Logger& logger_;
  std::shared_ptr<Filter> filter_;
};

}  // namespace ornil::testing
