// Spans of the instrumented operations (functions_instrumentor.hpp) in the transaction of the
// request they run for (request_telemetry.hpp).
//
//   rt::Awaitable<rt::Map> BaseLangGraphAgent::arun(std::string query, rt::Map kwargs) {
//     tarvo_core::OperationSpan span("BaseLangGraphAgent.arun");
//     ...
//   }
//
// A span opens only when tracing is on, the operation is instrumented and a traced request is
// current; otherwise it does nothing and costs a look-up. It ends when the object goes: "ok", or
// "internal_error" when it goes because an error leaves the operation. In a coroutine or a stream
// it ends with the coroutine's frame: at the operation's end, or when its stream is dropped.
#pragma once

#include <exception>
#include <memory>
#include <string>

namespace tarvo_core {

namespace detail {
class Transaction;
}

class OperationSpan {
 public:
  explicit OperationSpan(std::string qualified_name);
  ~OperationSpan();
  OperationSpan(const OperationSpan&) = delete;
  OperationSpan& operator=(const OperationSpan&) = delete;

  bool recording() const noexcept { return transaction_ != nullptr; }

 private:
  std::shared_ptr<detail::Transaction> transaction_;
  std::string description_;
  std::string span_id_;
  double start_ = 0;
  int uncaught_ = 0;  // errors in flight when it opened
};

}  // namespace tarvo_core
