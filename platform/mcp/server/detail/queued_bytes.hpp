// What the sessions of one HTTP mount hold queued at once, both ways, within a bound for them all
// (SseServerOptions::max_total_queued_bytes). Each session charges its account as a message waits
// in it and credits it as the message goes. A charge that would take the total past the bound first
// fails the sessions holding the most, heaviest first, until it fits or nothing else waits (a single
// message heavier than the bound still goes when nothing waits): the charging session may be one of
// them. A failed session's account holds nothing from then on, and takes no more. Of the loop
// thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <list>
#include <utility>

namespace ornil::mcp::detail {

class QueuedBytes {
  struct Entry {
    std::size_t held = 0;
    bool failed = false;
    std::function<void()> fail;  // drops what the session holds and ends it
  };

 public:
  class Account {
   public:
    // `fail` is called once, when the account is failed to make room; it must neither charge nor
    // end an account.
    Account(QueuedBytes& pool, std::function<void()> fail)
        : pool_(pool), entry_(pool.entries_.insert(pool.entries_.end(), Entry{0, false, std::move(fail)})) {}
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;
    ~Account() {
      pool_.total_ -= entry_->held;
      pool_.entries_.erase(entry_);
    }

    // Counts `bytes` more; false when this account is failed, now to make room or before.
    bool charge(std::size_t bytes) { return pool_.charge(*entry_, bytes); }
    void credit(std::size_t bytes) noexcept {
      bytes = std::min(bytes, entry_->held);
      entry_->held -= bytes;
      pool_.total_ -= bytes;
    }
    std::size_t held() const noexcept { return entry_->held; }

   private:
    QueuedBytes& pool_;
    std::list<Entry>::iterator entry_;
  };

  // `limit` 0: no bound.
  explicit QueuedBytes(std::size_t limit) : limit_(limit) {}
  QueuedBytes(const QueuedBytes&) = delete;
  QueuedBytes& operator=(const QueuedBytes&) = delete;

  std::size_t limit() const noexcept { return limit_; }
  std::size_t total() const noexcept { return total_; }

 private:
  bool charge(Entry& entry, std::size_t bytes) {
    if (entry.failed) return false;
    while (limit_ != 0 && total_ + bytes > limit_) {
      auto heaviest = std::max_element(entries_.begin(), entries_.end(),
                                       [](const Entry& a, const Entry& b) { return a.held < b.held; });
      if (heaviest->held == 0) break;
      total_ -= heaviest->held;
      heaviest->held = 0;
      heaviest->failed = true;
      heaviest->fail();
      if (&*heaviest == &entry) return false;
    }
    entry.held += bytes;
    total_ += bytes;
    return true;
  }

  std::size_t limit_;
  std::size_t total_ = 0;
  std::list<Entry> entries_;
};

}  // namespace ornil::mcp::detail
