"""The programs of async_bench.cpp on the host's asyncio. Prints one JSON object: seconds per run."""
import asyncio
import json
import time


async def numbers(n):
    for i in range(n):
        yield i


async def sum_stream(n):
    total = 0
    async for v in numbers(n):
        total += v
    return total


async def trivial(i):
    return i


async def spawn_all(n):
    tasks = [asyncio.create_task(trivial(i)) for i in range(n)]
    total = 0
    for t in tasks:
        total += await t
    return total


def best_of(repeats, make):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        asyncio.run(make())
        best = min(best, time.perf_counter() - start)
    return best


if __name__ == "__main__":
    print(json.dumps({
        "BM_StreamMillionItems": best_of(3, lambda: sum_stream(1_000_000)),
        "BM_SpawnHundredThousandTasks": best_of(3, lambda: spawn_all(100_000)),
    }))
