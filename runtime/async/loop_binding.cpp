#include "runtime/async/loop_binding.hpp"

#include <mutex>
#include <utility>

#include <boost/asio/execution/context_as.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

namespace ornil::rt {

namespace asio = boost::asio;

namespace detail {

// The bindings of one execution context. Shared with the bindings themselves, so that one destroyed
// after its context (and the service below) still finds this to check in with.
struct LoopBindings {
  explicit LoopBindings(asio::execution_context& c) : context(&c) {}

  void link(LoopBinding& binding) {
    std::lock_guard lock(mutex);
    if (ended) return;
    binding.next_ = first;
    if (first) first->previous_ = &binding;
    first = &binding;
    binding.linked_ = true;
  }

  void unlink_locked(LoopBinding& binding) noexcept {
    if (!binding.linked_) return;
    if (binding.previous_) binding.previous_->next_ = binding.next_;
    if (binding.next_) binding.next_->previous_ = binding.previous_;
    if (first == &binding) first = binding.next_;
    binding.previous_ = binding.next_ = nullptr;
    binding.linked_ = false;
  }

  // The context shuts down: every binding still registered is released, one at a time and outside
  // the lock, since a release may destroy other bindings (or its own).
  void end() {
    std::unique_lock lock(mutex);
    ended = true;
    while (first) {
      LoopBinding& binding = *first;
      unlink_locked(binding);
      std::function<void()> release = std::move(binding.release_);
      lock.unlock();
      if (release) release();
      lock.lock();
    }
  }

  std::mutex mutex;
  asio::execution_context* context;  // compared only while not ended: its address may be reused later
  bool ended = false;
  LoopBinding* first = nullptr;
};

namespace {

// One per execution context: Asio shuts services down, newest first, before it destroys any, so
// this one (made after the sockets it is asked to release) releases them while their services stand.
class LoopBindingService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit LoopBindingService(asio::execution_context& context)
      : asio::execution_context::service(context), bindings(std::make_shared<LoopBindings>(context)) {}

  std::shared_ptr<LoopBindings> bindings;

 private:
  void shutdown() override { bindings->end(); }
};

asio::execution_context::id LoopBindingService::id;

asio::execution_context& bound_context_of(const asio::any_io_executor& executor) noexcept {
  return asio::query(executor, asio::execution::context_as<asio::execution_context&>);
}

}  // namespace
}  // namespace detail

LoopBinding::LoopBinding(const asio::any_io_executor& executor, std::function<void()> release)
    : bindings_(asio::use_service<detail::LoopBindingService>(detail::bound_context_of(executor)).bindings),
      release_(std::move(release)) {
  bindings_->link(*this);
}

LoopBinding::~LoopBinding() {
  std::lock_guard lock(bindings_->mutex);
  bindings_->unlink_locked(*this);
}

bool LoopBinding::on(const asio::any_io_executor& executor) const noexcept {
  std::lock_guard lock(bindings_->mutex);
  return linked_ && bindings_->context == &detail::bound_context_of(executor);
}

}  // namespace ornil::rt
