#include "platform/chat/detail/held_pattern.hpp"

#include <string>
#include <utility>
#include <vector>

#include "platform/chat/tool_schema.hpp"
#include "runtime/log/logging.hpp"

namespace ornil::lc::detail {

// Every held program of the process, the most recently used first, and the sum of their charges.
class PatternMemory {
 public:
  static PatternMemory& process() {
    // Never destroyed: schemas held by static objects let go of their programs after main returns.
    static PatternMemory* const memory = new PatternMemory();
    return *memory;
  }

  // What the total let go of, and whether that is the first time since the total was set.
  struct LetGo {
    std::vector<std::shared_ptr<const TextPattern>> programs;
    bool first = false;
    std::size_t max = 0;
  };

  // Once the lock is released, the programs dropped (freeing a large program's caches takes a while)
  // and the first time warned of.
  static void settle(LetGo let_go) {
    let_go.programs.clear();
    if (let_go.first)
      rt::logging::get_logger("ornil.chat.tools")
          .warning("The compiled patterns of tool schemas reached max_total_pattern_memory (" +
                   std::to_string(let_go.max) +
                   " bytes): the least recently used are let go and compiled again when next used");
  }

  LetGo hold(const HeldPattern& held, std::shared_ptr<const TextPattern> program) {
    std::lock_guard lock(mutex_);
    held.held_ = std::move(program);
    recent_.push_front(&held);
    held.place_ = recent_.begin();
    total_ += held.memory_;
    return within_total();
  }

  std::shared_ptr<const TextPattern> use(const HeldPattern& held) {
    std::lock_guard lock(mutex_);
    if (held.held_) recent_.splice(recent_.begin(), recent_, held.place_);
    return held.held_;
  }

  std::shared_ptr<const TextPattern> forget(const HeldPattern& held) {
    std::lock_guard lock(mutex_);
    return release(held);
  }

  LetGo set_max(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    max_ = bytes;
    warned_ = false;
    return within_total();
  }

  std::size_t max() {
    std::lock_guard lock(mutex_);
    return max_;
  }

  std::size_t total() {
    std::lock_guard lock(mutex_);
    return total_;
  }

 private:
  std::shared_ptr<const TextPattern> release(const HeldPattern& held) {
    if (!held.held_) return nullptr;
    recent_.erase(held.place_);
    total_ -= held.memory_;
    return std::move(held.held_);
  }

  LetGo within_total() {
    LetGo let_go;
    while (total_ > max_ && !recent_.empty()) let_go.programs.push_back(release(*recent_.back()));
    let_go.first = !let_go.programs.empty() && !warned_;
    let_go.max = max_;
    warned_ = warned_ || let_go.first;
    return let_go;
  }

  std::mutex mutex_;
  std::list<const HeldPattern*> recent_;
  std::size_t total_ = 0;
  std::size_t max_ = ToolSchemaLimits::DEFAULT_MAX_TOTAL_PATTERN_MEMORY;
  bool warned_ = false;  // since the total was last set
};

HeldPattern::~HeldPattern() { PatternMemory::process().forget(*this); }

bool HeldPattern::compile() {
  std::shared_ptr<const TextPattern> program;
  try {
    program = std::make_shared<const TextPattern>(expression_, memory_);
  } catch (const rt::ValueError&) {
    return false;
  }
  compiles_ = true;
  translated_size_ = program->translated_size();
  program_size_ = program->program_size();
  hold(std::move(program));
  return true;
}

std::shared_ptr<const TextPattern> HeldPattern::program() const {
  return PatternMemory::process().use(*this);
}

std::shared_ptr<const TextPattern> HeldPattern::compile_again() const {
  std::lock_guard lock(compiling_);
  if (std::shared_ptr<const TextPattern> held = program()) return held;
  auto program = std::make_shared<const TextPattern>(expression_, memory_);
  hold(program);
  return program;
}

void HeldPattern::hold(std::shared_ptr<const TextPattern> program) const {
  PatternMemory::settle(PatternMemory::process().hold(*this, std::move(program)));
}

void set_max_total_pattern_memory(std::size_t bytes) {
  PatternMemory::settle(PatternMemory::process().set_max(bytes));
}

std::size_t max_total_pattern_memory() { return PatternMemory::process().max(); }

std::size_t held_pattern_memory() { return PatternMemory::process().total(); }

}  // namespace ornil::lc::detail
