/*
 * Draws integers, reals and positions from one 64-bit Mersenne Twister shared by the whole
 * process. The distributions are local to a call; the engine is the shared state, so each function
 * that draws or reseeds holds its mutex while touching it. The two detail functions supply
 * positions to the choice and sample templates, which check sizes first.
 */
#include "runtime/text/random.hpp"

#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <utility>

namespace ornil::rt::random {
namespace {

struct Generator {
  std::mutex mutex;
  std::mt19937_64 engine;

  Generator() {
    std::random_device entropy;
    std::seed_seq seed{entropy(), entropy(), entropy(), entropy(),
                       entropy(), entropy(), entropy(), entropy()};
    engine.seed(seed);
  }
};

// A function-local static is built once even when several threads arrive together, so seeding
// needs no lock of its own.
Generator& generator() {
  static Generator instance;
  return instance;
}

}  // namespace

std::int64_t randint(std::int64_t a, std::int64_t b) {
  if (a > b)
    throw ValueError("empty range for randint(" + std::to_string(a) + ", " + std::to_string(b) + ")");
  std::uniform_int_distribution<std::int64_t> draw(a, b);
  Generator& g = generator();
  std::lock_guard lock(g.mutex);
  return draw(g.engine);
}

double uniform(double a, double b) {
  Generator& g = generator();
  double unit;
  {
    std::lock_guard lock(g.mutex);
    unit = std::generate_canonical<double, 53>(g.engine);
  }
  // The unit draw is scaled from a towards b, so reversed bounds work: a = 4, b = 2 and a unit of
  // 0.25 give 3.5.
  return a + (b - a) * unit;
}

namespace detail {

std::size_t index_below(std::size_t n) {
  // With n == 0, n - 1 would wrap to the largest size_t; choice throws IndexError before it gets
  // here.
  std::uniform_int_distribution<std::size_t> draw(0, n - 1);
  Generator& g = generator();
  std::lock_guard lock(g.mutex);
  return draw(g.engine);
}

std::vector<std::size_t> distinct_positions(std::size_t n, std::size_t k) {
  // A partial Fisher-Yates shuffle: the first k places end up holding the draws.
  std::vector<std::size_t> positions(n);
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  Generator& g = generator();
  std::lock_guard lock(g.mutex);
  for (std::size_t i = 0; i < k; ++i) {
    // Places before i are settled, so the draw starts at i: with n = 5 and i = 2 it picks from 2
    // to 4. For k == 0 the loop never runs, so n - 1 isn't computed for an empty sequence.
    std::uniform_int_distribution<std::size_t> draw(i, n - 1);
    std::swap(positions[i], positions[draw(g.engine)]);
  }
  positions.resize(k);
  return positions;
}

}  // namespace detail

void seed_for_tests(std::uint64_t seed) {
  Generator& g = generator();
  std::lock_guard lock(g.mutex);
  g.engine.seed(seed);
}

}  // namespace ornil::rt::random
