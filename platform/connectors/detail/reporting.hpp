// Inside the telemetry set-up: the active reporting client, the request a piece of work belongs
// to, and the transaction that traces it. Not for use outside platform/connectors.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/connectors/envelope_transport.hpp"
#include "platform/connectors/telemetry.hpp"
#include "runtime/async/context.hpp"
#include "runtime/http/server.hpp"
#include "runtime/value/value.hpp"

namespace tarvo_core::detail {

// One span of a transaction: a run of an instrumented operation.
struct SpanRecord {
  std::string span_id;
  std::string description;  // "BaseLangGraphAgent.arun"
  double start = 0;
  double end = 0;
  std::string status;  // "ok", "internal_error"
};

// The trace of one request. Spans may end on any thread (a blocking run on a loop of its own).
class Transaction {
 public:
  explicit Transaction(std::string name);

  const std::string& name() const noexcept { return name_; }
  const std::string& trace_id() const noexcept { return trace_id_; }
  const std::string& span_id() const noexcept { return span_id_; }
  double start() const noexcept { return start_; }

  void add_span(SpanRecord span);
  std::vector<SpanRecord> spans() const;

 private:
  std::string name_;
  std::string trace_id_;
  std::string span_id_;
  double start_;
  mutable std::mutex mutex_;
  std::vector<SpanRecord> spans_;
};

// The request a piece of work runs for, as the reports show it (already cut to what the
// send_default_pii setting allows), and its transaction when it is traced.
struct RequestScope {
  ornil::rt::Map request;  // the event's "request" entry
  std::shared_ptr<Transaction> transaction;
};

ornil::rt::ContextVar<std::shared_ptr<RequestScope>>& current_request_scope();

// The reporting side of an active telemetry configuration.
class ReportingClient {
 public:
  ReportingClient(const TelemetryConfig& config, Dsn dsn);
  ~ReportingClient();

  bool tracing() const noexcept { return tracing_; }
  // Whether a new transaction is kept, by the configuration's sampler.
  bool sample() const;
  // The report of a request: method and URL always; the query and headers (credentials filtered),
  // body and client address only with send_default_pii. Its texts are valid UTF-8.
  ornil::rt::Map request_entry(const ornil::rt::HttpServerRequest& request) const;

  // Queues an error event; returns its id. `handled` false for an error no one caught. Neither
  // this nor send_transaction raises for a report that cannot be written (a warning instead).
  std::string send_event(const std::exception_ptr& error, const RequestScope* scope, bool handled);
  // Queues the transaction, ended now with the response's status (0: cancelled).
  void send_transaction(const RequestScope& scope, int status);

  EnvelopeTransport& transport() noexcept { return transport_; }

 private:
  void send(const std::string& event_id, const char* type, const ornil::rt::Value& payload);
  ornil::rt::Map common(const std::string& event_id) const;

  std::string environment_;
  std::string release_;
  bool send_default_pii_;
  bool tracing_;
  TracesSampler sampler_;
  EnvelopeTransport transport_;
};

std::shared_ptr<ReportingClient> active_client();
// Replaces the active client; the one before is flushed (within `seconds`) and closed.
void replace_active_client(std::shared_ptr<ReportingClient> client, double seconds);

// 32 and 16 lower-case hex digits, as the service's ids are written.
std::string new_id32();
std::string new_id16();

}  // namespace tarvo_core::detail
