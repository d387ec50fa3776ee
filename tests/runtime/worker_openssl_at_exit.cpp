// A program whose first use of OpenSSL is on a worker thread, which lives until the program ends:
// the per-thread state OpenSSL gave that worker must be freed all the same (a sanitizer build's leak
// check at exit fails the program otherwise).
#include <cstdio>

#include "runtime/async/run.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/text/crypto.hpp"

int main() {
  namespace rt = ornil::rt;
  auto draw = [] { return rt::crypto::random_bytes(16).data().size(); };
  const std::size_t drawn = rt::run_blocking(rt::to_thread(draw));
  if (drawn != 16) {
    std::fprintf(stderr, "worker_openssl_at_exit: drew %zu random bytes on the worker, not 16\n", drawn);
    return 1;
  }
  std::puts("worker_openssl_at_exit: random bytes drawn on a worker thread");
  return 0;
}
