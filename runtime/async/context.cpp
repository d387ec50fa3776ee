/*
 * Keeps context variables as small immutable lists of id and value, one list per Context, shared
 * between copies until one of them writes. Reads and writes go through Context::current(), a
 * thread-local pointer that ContextScope swaps and puts back. A write returns a token holding the
 * replaced value, and restore() accepts it once, for the same variable and Context.
 */
#include "runtime/async/context.hpp"

#include <algorithm>
#include <atomic>

#include "runtime/value/errors.hpp"

namespace ornil::rt {
namespace {

// Contexts and variables draw from one counter, atomic because any thread may create either. Ids
// start at 1.
std::uint64_t next_id() noexcept {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

Context& root_context() noexcept {
  thread_local const std::shared_ptr<Context> root = std::make_shared<Context>();
  return *root;
}

thread_local Context* current_context = nullptr;

}  // namespace

Context::Context() : id_(next_id()), entries_(std::make_shared<const Entries>()) {}

Context& Context::current() noexcept { return current_context ? *current_context : root_context(); }

std::shared_ptr<Context> Context::copy() const {
  // The new Context gets its own id, so tokens made in the source do not fit it.
  auto copy = std::make_shared<Context>();
  copy->entries_ = entries_;
  return copy;
}

void Context::renew_from(const Context& source) {
  id_ = next_id();
  entries_ = source.entries_;
}

std::shared_ptr<const void> Context::find(std::uint64_t variable) const noexcept {
  for (const auto& [key, value] : *entries_) {
    if (key == variable) return value;
  }
  return nullptr;
}

void Context::assign(std::uint64_t variable, std::shared_ptr<const void> value) {
  // Copy on write: other Contexts may share the current entries.
  auto entries = std::make_shared<Entries>(*entries_);
  auto it =
      std::find_if(entries->begin(), entries->end(), [&](const auto& e) { return e.first == variable; });
  // Null stands for "no value", which is how restore() undoes a first write: the entry goes, and
  // reads find nothing again.
  if (!value) {
    if (it != entries->end()) entries->erase(it);
  } else if (it != entries->end()) {
    it->second = std::move(value);
  } else {
    entries->emplace_back(variable, std::move(value));
  }
  entries_ = std::move(entries);
}

namespace detail {

ContextScope::ContextScope(Context* context) noexcept : previous_(current_context) {
  current_context = context;
}

// Scopes on a thread must end in reverse order of their creation, or a stale pointer would become
// current.
ContextScope::~ContextScope() { current_context = previous_; }

ContextVarBase::ContextVarBase(std::string name) : id_(next_id()), name_(std::move(name)) {}

std::shared_ptr<TokenState> ContextVarBase::write(std::shared_ptr<const void> value) const {
  auto& context = Context::current();
  // The old value must be read before assign() replaces it.
  auto token = std::make_shared<TokenState>(TokenState{context.id(), id_, context.find(id_)});
  context.assign(id_, std::move(value));
  return token;
}

std::shared_ptr<const void> ContextVarBase::read() const noexcept { return Context::current().find(id_); }

void ContextVarBase::restore(TokenState& token) const {
  // The checks and their order follow the host's contextvars.
  const std::string token_text = "<Token var=" + repr() + ">";
  if (token.used) throw RuntimeError(token_text + " has already been used once");
  if (token.variable != id_) throw ValueError(token_text + " was created by a different ContextVar");
  auto& context = Context::current();
  if (token.context != context.id()) throw ValueError(token_text + " was created in a different Context");
  context.assign(id_, token.old_value);
  // Marked last, so a token stays usable if assign() throws.
  token.used = true;
}

void ContextVarBase::raise_missing() const { throw KeyError(repr()); }

std::string ContextVarBase::repr() const { return "<ContextVar name='" + name_ + "'>"; }

}  // namespace detail
}  // namespace ornil::rt
