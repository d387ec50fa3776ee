#include "runtime/text/uuid.hpp"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "runtime/text/crypto.hpp"

namespace ornil::rt {
namespace {

// Random bytes drawn from the CSPRNG a few kilobytes at a time: the generator checks for a fork
// with a system call on every draw, so one draw per id made the ids cost a system call each. A
// forked child must not hand out the ids its parent has left in the buffer: a fork makes every
// buffer stale (the child has only the forking thread, whose buffer the generation check drops).
std::atomic<unsigned> fork_generation{0};

struct RandomPool {
  static constexpr std::size_t kSize = 4096;
  unsigned char bytes[kSize];
  std::size_t used = kSize;
  unsigned generation = 0;

  void take(unsigned char* out, std::size_t count) {
    const unsigned now = fork_generation.load(std::memory_order_relaxed);
    if (generation != now || kSize - used < count) {
      Bytes fresh = crypto::random_bytes(kSize);
      std::memcpy(bytes, fresh.data().data(), kSize);
      used = 0;
      generation = now;
    }
    std::memcpy(out, bytes + used, count);
    std::memset(bytes + used, 0, count);  // a byte handed out is not kept
    used += count;
  }
};

void after_fork_in_child() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

RandomPool& pool() {
  static const bool registered = [] { return pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0; }();
  (void)registered;
  thread_local RandomPool local;
  return local;
}

}  // namespace

Uuid Uuid::random4() {
  Uuid id;
  pool().take(id.bytes.data(), id.bytes.size());
  id.bytes[6] = static_cast<uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
  id.bytes[8] = static_cast<uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // variant 10xx
  return id;
}

std::string Uuid::hex() const {
  return crypto::hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string Uuid::str() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(36, '-');
  std::size_t at = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
    out[at++] = kDigits[bytes[i] >> 4];
    out[at++] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace ornil::rt
