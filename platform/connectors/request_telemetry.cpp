/*
 * Wraps an application's request handlers: it opens a scope for the request, makes it current
 * while the handler runs, then passes the outcome to the reporting client. Plain and streamed
 * requests take the same path and differ in how the reply leaves. capture_exception reads the same
 * current scope, so an error it reports from inside a handler carries this request. The client is
 * fetched once per request and held to its end, so a configuration replaced midway does not change
 * where that request is reported.
 */
#include "platform/connectors/request_telemetry.hpp"

#include <exception>
#include <memory>

#include "platform/connectors/detail/reporting.hpp"
#include "runtime/http/application.hpp"
#include "runtime/value/errors.hpp"

namespace tarvo_core {

namespace rt = ornil::rt;
namespace asio = boost::asio;

namespace {

class RequestTelemetry final : public rt::HttpMiddleware {
 public:
  asio::awaitable<rt::HttpResponse> handle(const rt::Route& route, const rt::HttpServerRequest& request,
                                           const rt::HttpHandler& next) override {
    std::shared_ptr<detail::ReportingClient> client = detail::active_client();
    if (!client) co_return co_await next(request);
    std::shared_ptr<detail::RequestScope> scope = open_scope(*client, route, request);
    auto token = detail::current_request_scope().set(scope);
    std::exception_ptr failure;
    rt::HttpResponse response;
    try {
      response = co_await next(request);
    } catch (...) {
      // The error is kept rather than dealt with here, so that success and failure both pass
      // through the one reset below.
      failure = std::current_exception();
    }
    detail::current_request_scope().reset(token);
    if (!failure) {
      if (scope->transaction) client->send_transaction(*scope, response.status);
      co_return response;
    }
    close_failed(*client, *scope, failure);
    // Rethrown once reported, so the server still receives the handler's own error and answers it
    // as usual.
    std::rethrow_exception(failure);
  }

  asio::awaitable<void> handle_stream(const rt::Route& route, const rt::HttpServerRequest& request,
                                      rt::ResponseWriter& writer,
                                      const rt::HttpStreamHandler& next) override {
    std::shared_ptr<detail::ReportingClient> client = detail::active_client();
    if (!client) {
      co_await next(request, writer);
      co_return;
    }
    std::shared_ptr<detail::RequestScope> scope = open_scope(*client, route, request);
    auto token = detail::current_request_scope().set(scope);
    std::exception_ptr failure;
    try {
      co_await next(request, writer);
    } catch (...) {
      failure = std::current_exception();
    }
    detail::current_request_scope().reset(token);
    if (!failure) {
      // A stream's status went out with its head; one that was never started is answered 200.
      if (scope->transaction) client->send_transaction(*scope, 200);
      co_return;
    }
    close_failed(*client, *scope, failure);
    std::rethrow_exception(failure);
  }

 private:
  static std::shared_ptr<detail::RequestScope> open_scope(const detail::ReportingClient& client,
                                                          const rt::Route& route,
                                                          const rt::HttpServerRequest& request) {
    auto scope = std::make_shared<detail::RequestScope>();
    scope->request = client.request_entry(request);
    // sample() is asked only when tracing is on. A request left out has a null transaction but
    // keeps its scope, so its errors are still reported; the callers test for that null before
    // sending.
    if (client.tracing() && client.sample())
      scope->transaction = std::make_shared<detail::Transaction>(request.method + " " + route.pattern);
    return scope;
  }

  // An error left the handler: reported (a cancellation is none), and the transaction ended as the
  // server answers it.
  static void close_failed(detail::ReportingClient& client, const detail::RequestScope& scope,
                           const std::exception_ptr& failure) {
    const bool cancelled = rt::is_cancellation(failure);
    if (!cancelled) client.send_event(failure, &scope, false);
    if (scope.transaction) client.send_transaction(scope, cancelled ? 0 : 500);
  }
};

}  // namespace

bool instrument_application(const rt::ObjectPtr& app) {
  auto application = std::dynamic_pointer_cast<rt::HttpApplication>(app);
  if (!application) return false;
  // A second instance would see the error the inner one rethrows and report it again, so an
  // application that already has one is left unchanged.
  for (const auto& middleware : application->middleware())
    if (dynamic_cast<const RequestTelemetry*>(middleware.get())) return true;
  application->add_middleware(std::make_shared<RequestTelemetry>());
  return true;
}

}  // namespace tarvo_core
