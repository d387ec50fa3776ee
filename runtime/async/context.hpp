// Context variables with the host language's semantics.
//
// A Context maps variables to values. Every task owns one Context, copied from its creator's when the
// task is spawned; the copy is cheap (the mapping is immutable and shared until a write replaces it),
// and the values themselves are shared, so a mutable object stored in a variable stays one object
// across copies. `ContextVar::set` writes only the current task's Context, so a child's writes never
// reach its parent or its siblings.
//
// Which Context is current is a thread-local pointer. Tasks interleave on one loop thread, so the
// pointer is switched at every resumption: each task runs on a ContextExecutor (context_executor.hpp)
// that installs the task's Context around every handler it executes. Outside any task, each thread
// has a root Context of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ornil::rt {

class Context : public std::enable_shared_from_this<Context> {
 public:
  Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The Context of the running task, or this thread's root Context.
  static Context& current() noexcept;

  // A new Context with the same values (the values themselves are shared, not copied).
  std::shared_ptr<Context> copy() const;
  // Makes this Context what a fresh copy of `source` would be: its values, and a new identity, so
  // tokens made here before no longer fit. For one Context reused for a run of separate pieces of
  // work, such as the requests of one HTTP connection.
  void renew_from(const Context& source);

  // Identifies this Context for the token check; never reused within the process.
  std::uint64_t id() const noexcept { return id_; }

  // Raw access for ContextVar: the stored value of a variable, or null when it has none here.
  std::shared_ptr<const void> find(std::uint64_t variable) const noexcept;
  // Stores a value; a null value removes the variable from this Context.
  void assign(std::uint64_t variable, std::shared_ptr<const void> value);

 private:
  using Entries = std::vector<std::pair<std::uint64_t, std::shared_ptr<const void>>>;
  std::uint64_t id_;
  std::shared_ptr<const Entries> entries_;
};

namespace detail {

// Makes `context` current for the lifetime of the scope, then restores the previous one.
class ContextScope {
 public:
  explicit ContextScope(Context* context) noexcept;
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  Context* previous_;
};

struct TokenState {
  std::uint64_t context;
  std::uint64_t variable;
  std::shared_ptr<const void> old_value;  // null: the variable had no value in that Context
  bool used = false;
};

class ContextVarBase {
 public:
  const std::string& name() const noexcept { return name_; }

 protected:
  explicit ContextVarBase(std::string name);
  std::shared_ptr<TokenState> write(std::shared_ptr<const void> value) const;
  std::shared_ptr<const void> read() const noexcept;
  void restore(TokenState& token) const;
  [[noreturn]] void raise_missing() const;

 private:
  std::string repr() const;
  std::uint64_t id_;
  std::string name_;
};

}  // namespace detail

template <class T>
class ContextVar;

// Returned by ContextVar::set; hands the previous value back to ContextVar::reset. Copies share one
// state, so a token can be used once whichever copy is passed.
template <class T>
class Token {
 public:
  // The value before the set, or none when the variable had no value.
  std::optional<T> old_value() const {
    if (!state_->old_value) return std::nullopt;
    return *std::static_pointer_cast<const T>(state_->old_value);
  }

 private:
  friend class ContextVar<T>;
  explicit Token(std::shared_ptr<detail::TokenState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TokenState> state_;
};

// A variable whose value belongs to the current Context. Declare it once (a function-local static or
// a namespace-scope object) and share it; its identity is the object.
template <class T>
class ContextVar : public detail::ContextVarBase {
 public:
  explicit ContextVar(std::string name) : ContextVarBase(std::move(name)) {}
  ContextVar(std::string name, T default_value)
      : ContextVarBase(std::move(name)), default_(std::make_shared<const T>(std::move(default_value))) {}

  // The value in the current Context, else the default; KeyError when there is neither.
  T get() const {
    if (auto value = read()) return *std::static_pointer_cast<const T>(value);
    if (default_) return *default_;
    raise_missing();
  }

  Token<T> set(T value) { return Token<T>(write(std::make_shared<const T>(std::move(value)))); }

  // Puts back the value the token replaced. ValueError for a token of another variable or made in
  // another Context; RuntimeError for a token already used.
  void reset(const Token<T>& token) { restore(*token.state_); }

 private:
  std::shared_ptr<const T> default_;
};

}  // namespace ornil::rt
