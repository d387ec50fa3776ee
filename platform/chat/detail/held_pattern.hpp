// A compiled pattern of a prepared schema, held within the process's total for every schema's
// compiled patterns (ToolSchemaLimits::max_total_pattern_memory). Each program is charged the
// memory it was compiled with (its share of its schema's max_pattern_memory, which the states its
// matching caches may grow to, whatever it holds now); once the charges pass the total, the least
// recently used programs are let go, to be compiled again where they are next used. A user holds a
// program by shared ownership, so one let go during a check lives on until that check drops it.
//
//   HeldPattern held(expression, memory);
//   if (held.compile()) {                                          // false: it does not compile
//     std::shared_ptr<const TextPattern> program = held.program();  // null once let go
//     if (!program) program = held.compile_again();
//   }
//
// Safe to use from several threads at once.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/chat/detail/text_pattern.hpp"

namespace ornil::lc::detail {

class HeldPattern {
 public:
  // `expression` must outlive it.
  HeldPattern(std::string_view expression, std::size_t memory) : expression_(expression), memory_(memory) {}
  // Lets go of the program, which its users keep until they drop it.
  ~HeldPattern();
  HeldPattern(const HeldPattern&) = delete;
  HeldPattern& operator=(const HeldPattern&) = delete;

  std::string_view expression() const noexcept { return expression_; }

  // The first compile, called once before any other use: false when the expression does not compile
  // at its memory (a program too large for it, repetitions nested past 1000), which leaves it
  // unchecked.
  bool compile();
  // What compile() found.
  bool compiles() const noexcept { return compiles_; }
  // What compiling it again costs, known once compiled: the bytes RE2 parses and the instructions
  // of the program it builds.
  std::size_t translated_size() const noexcept { return translated_size_; }
  std::size_t program_size() const noexcept { return program_size_; }

  // The program while the total holds it, which makes it the most recently used; null once let go.
  std::shared_ptr<const TextPattern> program() const;
  // The program compiled again once let go, or the one another caller compiled meanwhile.
  // ValueError should it not compile now.
  std::shared_ptr<const TextPattern> compile_again() const;

 private:
  friend class PatternMemory;

  // Held from now on and charged its memory, the least recently used past the total let go.
  void hold(std::shared_ptr<const TextPattern> program) const;

  const std::string_view expression_;
  const std::size_t memory_;
  bool compiles_ = false;
  std::size_t translated_size_ = 0;
  std::size_t program_size_ = 0;
  mutable std::mutex compiling_;  // one compile at a time
  // Guarded by the process's list of held programs.
  mutable std::shared_ptr<const TextPattern> held_;
  mutable std::list<const HeldPattern*>::iterator place_;
};

// The process's total (ToolSchemaLimits::set_max_total_pattern_memory): a lower one lets go at once of
// the least recently used programs past it.
void set_max_total_pattern_memory(std::size_t bytes);
std::size_t max_total_pattern_memory();
// The charges of the programs held now, in bytes.
std::size_t held_pattern_memory();

}  // namespace ornil::lc::detail
