// Checkpointers: where a thread's state is kept between runs. A run with a checkpointer starts from
// the state saved for its thread (config["configurable"][thread id key]) and saves the whole state
// after every completed step, so a failed step leaves the state of the last completed one.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil::lg {

// The store interface; a durable store implements the two operations.
class BaseCheckpointSaver {
 public:
  explicit BaseCheckpointSaver(std::string thread_id_key = "thread_id")
      : thread_id_key_(std::move(thread_id_key)) {}
  virtual ~BaseCheckpointSaver() = default;

  // The configurable key that names the thread.
  const std::string& thread_id_key() const noexcept { return thread_id_key_; }

  // The state saved for the thread (a map), or none.
  virtual rt::Awaitable<std::optional<rt::Value>> aget(std::string thread_id) = 0;
  // Replaces the thread's saved state.
  virtual rt::Awaitable<void> aput(std::string thread_id, rt::Value state) = 0;

 private:
  std::string thread_id_key_;
};

// Keeps states in memory, as deep copies (live objects stay shared), so later changes to a run's
// lists and maps never reach a saved state. Safe to use from many threads and loops at once.
class InMemorySaver : public BaseCheckpointSaver {
 public:
  using BaseCheckpointSaver::BaseCheckpointSaver;

  rt::Awaitable<std::optional<rt::Value>> aget(std::string thread_id) override;
  rt::Awaitable<void> aput(std::string thread_id, rt::Value state) override;

 private:
  std::optional<rt::Value> get(const std::string& thread_id);
  void put(std::string thread_id, const rt::Value& state);

  std::mutex mutex_;
  std::unordered_map<std::string, rt::Value> states_;
};

}  // namespace ornil::lg
