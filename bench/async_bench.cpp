// Throughput of the asynchrony layer: items pulled through an AsyncStream and tasks spawned and
// awaited. bench/async_bench_host.py runs the same programs on the host's asyncio;
// bench/run_async_bench prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runtime/async.hpp"

namespace {

using namespace ornil::rt;

AsyncStream<std::int64_t> numbers(std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) co_yield i;
}

Awaitable<std::int64_t> sum_stream(std::int64_t n) {
  auto stream = numbers(n);
  std::int64_t sum = 0;
  while (auto v = co_await stream.next()) sum += *v;
  co_return sum;
}

void BM_StreamMillionItems(benchmark::State& state) {
  const std::int64_t n = 1'000'000;
  for (auto _ : state) benchmark::DoNotOptimize(run(sum_stream(n)));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StreamMillionItems)->Unit(benchmark::kMillisecond);

Awaitable<int> trivial(int i) { co_return i; }

Awaitable<std::int64_t> spawn_all(int n) {
  std::vector<Task<int>> tasks;
  tasks.reserve(n);
  for (int i = 0; i < n; ++i) tasks.push_back(spawn(trivial(i)));
  std::int64_t sum = 0;
  for (auto& t : tasks) sum += co_await t.wait();
  co_return sum;
}

void BM_SpawnHundredThousandTasks(benchmark::State& state) {
  const int n = 100'000;
  for (auto _ : state) benchmark::DoNotOptimize(run(spawn_all(n)));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SpawnHundredThousandTasks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
