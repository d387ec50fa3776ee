// The process-wide pseudo-random generator: ranges with both ends, choices and samples, errors in
// the host's words, repeatable draws after a test seed, and draws from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/text/random.hpp"
#include "runtime/value/value.hpp"

namespace {

namespace rt = ornil::rt;
namespace random = ornil::rt::random;

TEST(RandomGenerator, RandintCoversItsRangeWithBothEnds) {
  // With 2000 draws from six values, the chance of missing one of them is about 6 * (5/6)^2000, so
  // comparing the whole set does not make the test flaky.
  std::set<std::int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::int64_t drawn = random::randint(60, 65);
    ASSERT_GE(drawn, 60);
    ASSERT_LE(drawn, 65);
    seen.insert(drawn);
  }
  EXPECT_EQ(seen, (std::set<std::int64_t>{60, 61, 62, 63, 64, 65}));
  // A range of one value is allowed, but a reversed one is an error, unlike in uniform(), which
  // takes its bounds in either order.
  EXPECT_EQ(random::randint(7, 7), 7);
  EXPECT_THROW(random::randint(5, 4), rt::ValueError);
  // The whole range of the type is one range like any other.
  const std::int64_t any = random::randint(INT64_MIN, INT64_MAX);
  // These comparisons hold for any int64_t. What counts is that the draw returns at all: the range
  // has 2^64 values, one more than an unsigned 64-bit number can hold.
  EXPECT_TRUE(any >= INT64_MIN && any <= INT64_MAX);
}

TEST(RandomGenerator, UniformStaysBetweenItsBoundsEitherWayRound) {
  // Both start beyond the opposite end of the range, so the first draw replaces them.
  double low = 2, high = 0;
  for (int i = 0; i < 2000; ++i) {
    const double drawn = random::uniform(1.05, 1.25);
    ASSERT_GE(drawn, 1.05);
    ASSERT_LE(drawn, 1.25);
    low = std::min(low, drawn);
    high = std::max(high, drawn);
  }
  // Each margin of 0.02 is a tenth of the 0.2 wide range, so 2000 draws miss one with a chance of
  // about 0.9^2000.
  EXPECT_LT(low, 1.07);
  EXPECT_GT(high, 1.23);
  const double reversed = random::uniform(10, 5);
  EXPECT_TRUE(reversed >= 5 && reversed <= 10) << reversed;
}

TEST(RandomGenerator, ChoiceAndSampleTakeItemsOfTheSequence) {
  const std::vector<std::string> cities = {"Paris", "Tokyo", "Berlin"};
  std::set<std::string> chosen;
  for (int i = 0; i < 300; ++i) chosen.insert(random::choice(cities));
  EXPECT_EQ(chosen, (std::set<std::string>(cities.begin(), cities.end())));
  EXPECT_THROW(random::choice(std::vector<int>{}), rt::IndexError);
  try {
    random::choice(rt::List{});
    ADD_FAILURE() << "chose from nothing";
  } catch (const rt::IndexError& e) {
    EXPECT_STREQ(e.what(), "Cannot choose from an empty sequence");
  }

  const rt::List items = {1, 2, 3, 4, 5, 6, 7};
  // 0 gives an empty sample and 7 takes the whole list. The items are all different, so a set as
  // large as the sample means that no item was taken twice.
  for (std::int64_t k : {0, 1, 3, 7}) {
    SCOPED_TRACE(k);
    const rt::List drawn = random::sample(items, k);
    ASSERT_EQ(drawn.size(), static_cast<std::size_t>(k));
    std::set<std::int64_t> distinct;
    for (const rt::Value& v : drawn) distinct.insert(v.as_int());
    EXPECT_EQ(distinct.size(), drawn.size());
    for (std::int64_t v : distinct) EXPECT_TRUE(v >= 1 && v <= 7);
  }
  for (std::int64_t k : {-1, 8}) {
    try {
      random::sample(items, k);
      ADD_FAILURE() << "sampled " << k;
    } catch (const rt::ValueError& e) {
      EXPECT_STREQ(e.what(), "Sample larger than population or is negative");
    }
  }
}

TEST(RandomGenerator, ATestSeedRepeatsTheDrawsThatFollow) {
  // Mixes integers, a real and a sample in a fixed order, so the seed has to govern all three
  // kinds of draw. Integers up to 1000000 fit a double exactly.
  auto draws = [] {
    std::vector<double> out;
    for (int i = 0; i < 5; ++i) out.push_back(static_cast<double>(random::randint(0, 1000000)));
    out.push_back(random::uniform(0, 1));
    out.push_back(static_cast<double>(random::sample(std::vector<int>{1, 2, 3, 4, 5}, 2)[0]));
    return out;
  };
  random::seed_for_tests(42);
  const std::vector<double> first = draws();
  random::seed_for_tests(42);
  EXPECT_EQ(draws(), first);
  random::seed_for_tests(43);
  EXPECT_NE(draws(), first);
}

TEST(RandomGenerator, ThreadsDrawFromTheOneGeneratorAtOnce) {
  std::vector<std::thread> threads;
  std::vector<bool> in_range(4, true);
  for (std::size_t t = 0; t < in_range.size(); ++t)
    threads.emplace_back([&in_range, t] {
      for (int i = 0; i < 5000; ++i) {
        const std::int64_t drawn = random::randint(1, 100);
        const double real = random::uniform(0, 1);
        if (drawn < 1 || drawn > 100 || real < 0 || real > 1) in_range[t] = false;
      }
    });
  // The threads hold a reference to in_range, so they have to end before it is read and goes out
  // of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(in_range, std::vector<bool>(4, true));
}

}  // namespace
