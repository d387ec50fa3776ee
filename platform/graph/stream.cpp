#include "platform/graph/stream.hpp"

#include "runtime/async/context.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::lg {
namespace detail {

rt::Awaitable<void> StreamQueue::send(StreamPart part) {
  while (!closed_ && items_.size() >= STREAM_BUFFER_SIZE) {
    writable_.clear();
    co_await writable_.wait();
  }
  // The consumer has left and the run is being cancelled: stop the sender here too, or a sender
  // that never awaits anything else would spin.
  if (closed_) throw rt::CancelledError();
  send_now(std::move(part));
}

void StreamQueue::send_now(StreamPart part) {
  if (closed_) return;
  items_.push_back(std::move(part));
  readable_.set();
}

rt::Awaitable<std::optional<StreamPart>> StreamQueue::receive() {
  while (items_.empty() && !finished_) {
    readable_.clear();
    co_await readable_.wait();
  }
  if (items_.empty()) {
    if (error_) std::rethrow_exception(error_);
    co_return std::nullopt;
  }
  std::optional<StreamPart> part(std::move(items_.front()));
  items_.pop_front();
  writable_.set();
  co_return part;
}

void StreamQueue::finish(std::exception_ptr error) {
  finished_ = true;
  error_ = std::move(error);
  readable_.set();
}

void StreamQueue::close() {
  closed_ = true;
  items_.clear();
  writable_.set();
}

namespace {
rt::ContextVar<std::optional<StreamWriter>>& writer_variable() {
  static rt::ContextVar<std::optional<StreamWriter>> variable("lg_stream_writer", std::nullopt);
  return variable;
}
}  // namespace

void set_stream_writer(StreamWriter writer) { writer_variable().set(std::move(writer)); }

}  // namespace detail

rt::Awaitable<void> StreamWriter::operator()(rt::Value item) const {
  if (!queue_) co_return;
  StreamPart part{STREAM_CUSTOM, std::move(item)};  // named: GCC 12 mishandles temporaries in co_await
  co_await queue_->send(std::move(part));
}

StreamWriter get_stream_writer() {
  auto writer = detail::writer_variable().get();
  if (!writer) throw rt::RuntimeError("get_stream_writer() called outside a running graph node");
  return *writer;
}

}  // namespace ornil::lg
