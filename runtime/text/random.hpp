// The process-wide pseudo-random generator the host's random module gives: sample values for
// tools and examples, never secrets (crypto.hpp has the secure random bytes).
//
//   std::int64_t score = rt::random::randint(60, 100);        // both ends included
//   double factor = rt::random::uniform(1.05, 1.25);
//   const std::string& city = rt::random::choice(cities);     // any sized, indexable sequence
//   std::vector<std::string> three = rt::random::sample(headlines, 3);
//
// One generator serves the whole process: it is seeded from the operating system's entropy at its
// first use and guarded by a mutex, since tools draw from it on worker threads. Nothing seeds it
// again, so every run draws fresh numbers; seed_for_tests makes a test's draws repeatable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/value/errors.hpp"

namespace ornil::rt::random {

// A uniformly distributed integer from a to b, both included. ValueError when a > b.
std::int64_t randint(std::int64_t a, std::int64_t b);

// A uniformly distributed real number between a and b (either may be the larger).
double uniform(double a, double b);

namespace detail {
// A uniformly distributed index below n (n > 0).
std::size_t index_below(std::size_t n);
// The positions of `k` distinct items of `n`, in the order drawn (0 <= k <= n).
std::vector<std::size_t> distinct_positions(std::size_t n, std::size_t k);
}  // namespace detail

// One uniformly chosen item. IndexError "Cannot choose from an empty sequence" when there is none.
template <class Sequence>
const auto& choice(const Sequence& items) {
  if (items.size() == 0) throw IndexError("Cannot choose from an empty sequence");
  return items[detail::index_below(items.size())];
}

// `k` items at distinct positions, in the order drawn (k == size gives a shuffled copy).
// ValueError "Sample larger than population or is negative" for k < 0 or k > size.
template <class Sequence>
Sequence sample(const Sequence& items, std::int64_t k) {
  if (k < 0 || static_cast<std::uint64_t>(k) > items.size())
    throw ValueError("Sample larger than population or is negative");
  Sequence out;
  out.reserve(static_cast<std::size_t>(k));
  for (std::size_t position : detail::distinct_positions(items.size(), static_cast<std::size_t>(k)))
    out.push_back(items[position]);
  return out;
}

// For tests only: restarts the generator from `seed`, so the draws that follow repeat.
void seed_for_tests(std::uint64_t seed);

}  // namespace ornil::rt::random
