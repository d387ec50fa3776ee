// I/O objects (sockets, timers) that belong to a loop, held by something that may outlive it: an
// HTTP client kept beyond `rt::run`, a response stream returned from it. Asio needs every I/O object
// destroyed before its io_context; one destroyed later reaches into a reactor that is gone. A
// LoopBinding made on the loop runs its release function while that loop's io_context shuts down,
// before its services go: the holder destroys its I/O objects there, and its own destructor,
// whenever and on whatever thread it runs later, finds nothing of the loop left to touch.
//
//   struct Holder {
//     explicit Holder(any_io_executor ex) : socket(std::in_place, ex), loop(ex, [this] { socket.reset(); }) {}
//     std::optional<tcp::socket> socket;
//     LoopBinding loop;  // declared last
//   };
//
// Declare the binding after what it releases: it is destroyed first, and a binding destroyed first
// simply unregisters. Release runs at most once, on the thread that destroys the io_context (the
// loop's own thread for `rt::run`); nothing of the loop runs then, so it only destroys.
// Any io_context works, not only the runtime's loops.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace ornil::rt {

namespace detail {
struct LoopBindings;
}

class LoopBinding {
 public:
  // Bound to the execution context `executor` runs on.
  LoopBinding(const boost::asio::any_io_executor& executor, std::function<void()> release);
  ~LoopBinding();
  LoopBinding(const LoopBinding&) = delete;
  LoopBinding& operator=(const LoopBinding&) = delete;

  // True while the loop it is bound to is the one `executor` runs on.
  bool on(const boost::asio::any_io_executor& executor) const noexcept;

 private:
  friend struct detail::LoopBindings;

  std::shared_ptr<detail::LoopBindings> bindings_;
  std::function<void()> release_;
  LoopBinding* previous_ = nullptr;
  LoopBinding* next_ = nullptr;
  bool linked_ = false;
};

}  // namespace ornil::rt
