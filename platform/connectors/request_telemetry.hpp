// Error reporting and tracing of an application's requests: middleware on an rt::HttpApplication.
//
// While a telemetry configuration is active (init_telemetry), every request of an instrumented
// application runs in a request scope: an error that leaves its handler (the server then answers
// 500) is reported as an unhandled error with the request, and with tracing on (an OpenTelemetry
// configuration) each request is one transaction, "<METHOD> <route pattern>", ended with the
// response's status and holding the spans of the instrumented operations that ran for it
// (tracing.hpp). A request cancelled by its client ends its transaction as "cancelled" and
// reports no error. Without an active configuration the middleware only passes requests on.
//
// What a report shows of the request follows send_default_pii: with it off, the method and the URL
// without its query; with it on, also the query and the headers (the values of those that carry
// credentials show "[Filtered]"), the body (at most 10 KiB, tokens and keys masked) and the
// client's address. The request's bytes enter a report as UTF-8 (U+FFFD for the others), and a
// report that cannot be written is a warning: reporting never changes the reply.
#pragma once

#include "runtime/value/value.hpp"

namespace tarvo_core {

// Adds the middleware to `app` when it is an rt::HttpApplication (once, however often called);
// true when the application is instrumented. Other objects are left alone (false).
bool instrument_application(const ornil::rt::ObjectPtr& app);

}  // namespace tarvo_core
