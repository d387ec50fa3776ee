// Our S3 client's side of the object store comparison with the minio JS client (run by
// bench/run_storage_bench):
//   storage_bench ENDPOINT BUCKET SIZE N   N put-then-get round trips of SIZE-byte objects against the
//                                          store at ENDPOINT (host:port), printed as one JSON line
// A failing request ends the program with its error on stderr and exit status 1.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "ornil_agents/storage/clients/minio_client.hpp"

using ornil_agents::storage::clients::MinioConfig;
using ornil_agents::storage::clients::MinioObjectStorage;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: storage_bench ENDPOINT BUCKET SIZE N\n");
    return 2;
  }
  const std::string endpoint = argv[1], bucket = argv[2];
  const std::size_t size = std::stoul(argv[3]);
  const int count = std::stoi(argv[4]);
  try {
    MinioObjectStorage store(MinioConfig{endpoint, "S3RVER", "S3RVER", bucket, false});
    const ornil::rt::Bytes body(std::string(size, 'x'));
    for (int i = 0; i < 20; ++i) store.get(store.upload("warm-" + std::to_string(i), body));  // warm-up
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      const std::string key = "ours/" + std::to_string(size) + "/" + std::to_string(i);
      store.upload(key, body);
      if (store.get(key).size() != size) throw std::runtime_error("short read of " + key);
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("{\"objects\": %d, \"per_second\": %.1f}\n", count, count / seconds.count());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "storage_bench: %s\n", error.what());
    return 1;
  }
}
