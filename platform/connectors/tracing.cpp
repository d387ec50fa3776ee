/*
 * Records an instrumented operation as a span of the current request's transaction, from the
 * object's construction to its destruction.
 */
#include "platform/connectors/tracing.hpp"

#include "platform/connectors/detail/reporting.hpp"
#include "platform/connectors/functions_instrumentor.hpp"
#include "runtime/time/clock.hpp"

namespace tarvo_core {

OperationSpan::OperationSpan(std::string qualified_name) : uncaught_(std::uncaught_exceptions()) {
  std::shared_ptr<detail::RequestScope> scope = detail::current_request_scope().get();
  // Returning here leaves transaction_ null, which tells the destructor to record nothing.
  if (!scope || !scope->transaction || !is_instrumented(qualified_name)) return;
  transaction_ = scope->transaction;
  description_ = std::move(qualified_name);
  span_id_ = detail::new_id16();
  start_ = ornil::rt::clock::time();
}

OperationSpan::~OperationSpan() {
  if (!transaction_) return;
  // Comparing counts matters during unwinding: opened with one error in flight, the span fails
  // only if it closes with two.
  const bool failed = std::uncaught_exceptions() > uncaught_;
  transaction_->add_span(detail::SpanRecord{std::move(span_id_), std::move(description_), start_,
                                            ornil::rt::clock::time(), failed ? "internal_error" : "ok"});
}

}  // namespace tarvo_core
