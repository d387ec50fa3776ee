// The open sessions of one HTTP mount, by id: the one rule both HTTP servers keep about how many
// may be open.
//
// At most `capacity` sessions are open (0: any number). A session is busy while something holds a
// Use of it (a request being answered, a stream open) and idle otherwise, from when it was added or
// its last Use ended. A new session that finds the table full takes the place of the session idle
// longest, which is closed; only a table whose sessions are all busy refuses it, so sessions a
// client opened and left cannot lock others out. Every session leaves the table closed: by
// remove(), by expiry, or to make room, its `close()` is called once as it goes. Sessions are held
// by shared pointer, so a request still answering in one that left can finish with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/text/uuid.hpp"

namespace ornil::mcp::detail {

template <class Session>  // has void close()
class SessionTable {
 public:
  using Clock = std::chrono::steady_clock;

 private:
  struct Activity {
    int uses = 0;
    Clock::time_point idle_since = Clock::now();
  };

 public:
  // Keeps a session busy until it is released or destroyed.
  class Use {
   public:
    Use() = default;
    explicit Use(std::shared_ptr<Activity> activity) : activity_(std::move(activity)) { ++activity_->uses; }
    Use(Use&& other) noexcept = default;
    Use& operator=(Use&& other) noexcept {
      if (this != &other) {
        release();
        activity_ = std::move(other.activity_);
      }
      return *this;
    }
    ~Use() { release(); }

    void release() noexcept {
      if (!activity_) return;
      if (--activity_->uses == 0) activity_->idle_since = Clock::now();
      activity_.reset();
    }

   private:
    std::shared_ptr<Activity> activity_;
  };

  explicit SessionTable(std::size_t capacity) : capacity_(capacity) {}

  // Adds the session under a new id (32 hex digits) and returns the id, after closing the session
  // idle longest when the table is full; none, and nothing added, when every session is busy.
  std::optional<std::string> add(std::shared_ptr<Session> session) {
    if (capacity_ > 0 && entries_.size() >= capacity_) {
      auto longest = entries_.end();
      for (auto entry = entries_.begin(); entry != entries_.end(); ++entry)
        if (entry->second.activity->uses == 0 &&
            (longest == entries_.end() ||
             entry->second.activity->idle_since < longest->second.activity->idle_since))
          longest = entry;
      if (longest == entries_.end()) return std::nullopt;
      close(longest);
    }
    std::string id = rt::Uuid::random4().hex();
    entries_.emplace(id, Entry{std::move(session), std::make_shared<Activity>()});
    return id;
  }

  // The session under `id`, or null. With `max_idle`, a session idle that long already is closed
  // and removed, as its expiry would, and null is returned.
  std::shared_ptr<Session> find(std::string_view id, std::optional<Clock::duration> max_idle = std::nullopt) {
    auto entry = entries_.find(id);
    if (entry == entries_.end()) return nullptr;
    if (max_idle && idle_for(entry->second, Clock::now(), *max_idle)) {
      close(entry);
      return nullptr;
    }
    return entry->second.session;
  }

  // Marks the session under `id` busy until the Use ends; an empty Use when there is no such
  // session.
  Use use(std::string_view id) {
    auto entry = entries_.find(id);
    return entry == entries_.end() ? Use() : Use(entry->second.activity);
  }

  // Closes and removes the session under `id`; false when there is none.
  bool remove(std::string_view id) {
    auto entry = entries_.find(id);
    if (entry == entries_.end()) return false;
    close(entry);
    return true;
  }

  // Closes and removes every session idle for `max_idle` or longer; returns how many.
  std::size_t expire(Clock::duration max_idle) {
    const Clock::time_point now = Clock::now();
    std::size_t expired = 0;
    for (auto entry = entries_.begin(); entry != entries_.end();) {
      auto next = std::next(entry);
      if (idle_for(entry->second, now, max_idle)) {
        close(entry);
        ++expired;
      }
      entry = next;
    }
    return expired;
  }

  // When the session idle longest became idle; none while none is idle.
  std::optional<Clock::time_point> earliest_idle() const {
    std::optional<Clock::time_point> earliest;
    for (const auto& [id, entry] : entries_)
      if (entry.activity->uses == 0 && (!earliest || entry.activity->idle_since < *earliest))
        earliest = entry.activity->idle_since;
    return earliest;
  }

  std::size_t size() const noexcept { return entries_.size(); }

 private:
  struct Entry {
    std::shared_ptr<Session> session;
    std::shared_ptr<Activity> activity;
  };
  using Entries = std::map<std::string, Entry, std::less<>>;

  static bool idle_for(const Entry& entry, Clock::time_point now, Clock::duration max_idle) {
    return entry.activity->uses == 0 && now - entry.activity->idle_since >= max_idle;
  }

  // Removed first, so a close() that reaches back into the table finds it gone.
  void close(typename Entries::iterator entry) {
    std::shared_ptr<Session> session = std::move(entry->second.session);
    entries_.erase(entry);
    session->close();
  }

  std::size_t capacity_;
  Entries entries_;
};

}  // namespace ornil::mcp::detail
