// What the sessions of one HTTP mount hold queued at once (detail::QueuedBytes): which sessions a
// charge past the bound for them all fails, and what it leaves.
#include "platform/mcp/server/detail/queued_bytes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using ornil::mcp::detail::QueuedBytes;

// Each case: accounts holding so much in a pool of 100, then one of them charging: the accounts
// failed to make room, heaviest first, and whether the charge is taken.
TEST(QueuedBytes, AChargePastTheBoundFailsTheHeaviestFirst) {
  struct Case {
    const char* what;
    std::vector<std::size_t> held;
    std::size_t charging;
    std::size_t bytes;
    std::vector<std::size_t> failed;
    bool taken;
  };
  const Case cases[] = {
      {"within the bound", {30, 50}, 0, 20, {}, true},
      {"another is the heaviest", {30, 50, 10}, 2, 20, {1}, true},
      {"the charging one is the heaviest", {30, 50, 10}, 1, 30, {1}, false},
      {"as many as it takes", {40, 40, 10}, 2, 90, {0, 1}, true},
      {"one message past the bound when nothing waits", {0, 0}, 1, 150, {}, true},
      {"one message past the bound, after the others", {20, 0}, 1, 150, {0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QueuedBytes pool(100);
    std::vector<std::size_t> failed;
    std::vector<std::unique_ptr<QueuedBytes::Account>> accounts;
    for (std::size_t i = 0; i < c.held.size(); ++i) {
      accounts.push_back(std::make_unique<QueuedBytes::Account>(pool, [&failed, i] { failed.push_back(i); }));
      ASSERT_TRUE(accounts.back()->charge(c.held[i]));
    }
    EXPECT_EQ(accounts[c.charging]->charge(c.bytes), c.taken);
    EXPECT_EQ(failed, c.failed);
    std::size_t total = 0;
    for (const auto& account : accounts) total += account->held();
    EXPECT_EQ(pool.total(), total);
    for (std::size_t i : c.failed) {
      EXPECT_EQ(accounts[i]->held(), 0u);
      EXPECT_FALSE(accounts[i]->charge(1));  // a failed account takes no more
    }
  }
}

// Credits and ended accounts give their bytes back; with no bound nothing fails.
TEST(QueuedBytes, CreditsAndEndedAccountsGiveBack) {
  QueuedBytes pool(100);
  auto a = std::make_unique<QueuedBytes::Account>(pool, [] { ADD_FAILURE() << "failed"; });
  QueuedBytes::Account b(pool, [] { ADD_FAILURE() << "failed"; });
  EXPECT_TRUE(a->charge(60));
  EXPECT_TRUE(b.charge(30));
  a->credit(20);
  EXPECT_TRUE(b.charge(30));  // 40 + 60
  a.reset();
  EXPECT_EQ(pool.total(), 60u);

  QueuedBytes unbounded(0);
  QueuedBytes::Account c(unbounded, [] { ADD_FAILURE() << "failed"; });
  EXPECT_TRUE(c.charge(1u << 30));
}

}  // namespace
