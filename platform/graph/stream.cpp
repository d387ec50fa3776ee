/*
 * Holds the current stream writer in a context variable, so code deep inside a node can fetch it
 * without being handed it, and sends its items to the run's queue.
 */
#include "platform/graph/stream.hpp"

#include "runtime/async/context.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::lg {
namespace detail {

namespace {
rt::ContextVar<std::optional<StreamWriter>>& writer_variable() {
  // Built on first use; the nullopt default is how get_stream_writer() tells that no node is
  // running.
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
