// The plain records both HTTP ends share: headers, a request, a response, and the errors of a reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/value/errors.hpp"

namespace ornil::rt {

// Header fields in the order they were added; names compare without regard to case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Field> fields);

  // The first value under this name.
  std::optional<std::string> get(std::string_view name) const;
  std::vector<std::string> get_all(std::string_view name) const;
  bool contains(std::string_view name) const;
  // Replaces every field of this name by one, kept at the place of the first.
  void set(std::string_view name, std::string_view value);
  // Adds a field, keeping others of the same name (Set-Cookie and the like).
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);

  const std::vector<Field>& fields() const noexcept { return fields_; }
  bool empty() const noexcept { return fields_.empty(); }
  std::size_t size() const noexcept { return fields_.size(); }
  auto begin() const noexcept { return fields_.begin(); }
  auto end() const noexcept { return fields_.end(); }

  bool operator==(const Headers&) const = default;

 private:
  std::vector<Field> fields_;
};

bool iequals(std::string_view a, std::string_view b) noexcept;

// Whether the Content-Type field names this media type ("text/event-stream"): type and subtype
// compared without regard to case, parameters ("; charset=utf-8") and spaces around them left
// aside. False when there is no Content-Type.
bool has_media_type(const Headers& headers, std::string_view media_type);

struct HttpRequest {
  HttpRequest(std::string method = "GET", std::string url = {}, Headers headers = {}, std::string body = {})
      : method(std::move(method)), url(std::move(url)), headers(std::move(headers)), body(std::move(body)) {}

  std::string method;
  std::string url;
  Headers headers;
  std::string body;
};

struct HttpResponse {
  HttpResponse(int status = 200, std::string reason = {}, Headers headers = {}, std::string body = {})
      : status(status), reason(std::move(reason)), headers(std::move(headers)), body(std::move(body)) {}

  int status;
  std::string reason;  // empty: the standard reason phrase for the status
  Headers headers;
  std::string body;

  bool ok() const noexcept { return status >= 200 && status < 400; }
  // Raises HttpStatusError unless the status is a success (2xx): a redirect that reaches the caller
  // was not followed, and its body is no answer either (the error says where it pointed). `url`,
  // when given, is the address that answered, for the error's text.
  void raise_for_status(const std::string& url = {}) const;
};

// A response whose status says the request failed (or a redirect the caller would not follow).
// Carries the status and the body the peer sent, byte for byte. Its text names the status and the
// url ("Server error '500 Internal Server Error' for url '...'"), followed by ": " and `detail` when
// given: what went wrong as a caller that knows the reply's shape read it (what the peer said in
// its body, where a redirect pointed). The reason phrase and the detail, which go into
// the error's text, are made valid UTF-8 (a peer may send Latin-1 there); the text quotes the reason
// by excerpt, as long as a head allows it may be, while reason() keeps it whole.
class HttpStatusError : public Error {
 public:
  HttpStatusError(int status, std::string reason, std::string body, std::string url = {},
                  std::string_view detail = {});
  std::string_view type_name() const noexcept override { return "HTTPStatusError"; }
  int status() const noexcept { return status_; }
  const std::string& reason() const noexcept { return reason_; }
  const std::string& body() const noexcept { return body_; }
  const std::string& url() const noexcept { return url_; }
  // The detail given, made valid UTF-8; empty when none was.
  const std::string& detail() const noexcept { return detail_; }

 private:
  int status_;
  std::string reason_;
  std::string body_;
  std::string url_;
  std::string detail_;
};

// A message the peer sent that this side cannot read: a malformed head or framing, or one past a
// limit. A ConnectionError, as any broken exchange is, and handled (and retried) alike; its own
// kind tells a caller that the peer was reached and answered, which "could not reach" would deny.
class RemoteProtocolError : public ConnectionError {
 public:
  using ConnectionError::ConnectionError;
  std::string_view type_name() const noexcept override { return "RemoteProtocolError"; }
};

// A connection that could not even be tried: no socket could be opened (the process or the system
// has no descriptor left, or no memory for one). A ConnectionError, handled alike; its own kind
// lets a caller say what of its own holds sockets, since retrying at once meets the same want.
class SocketError : public ConnectionError {
 public:
  using ConnectionError::ConnectionError;
  std::string_view type_name() const noexcept override { return "SocketError"; }
};

// What an error says of a redirect that was not followed: where it pointed (its Location as logs
// may show it, by excerpt), or that it named no place.
std::string redirect_detail(const Headers& headers);

// The standard reason phrase ("Not Found"), or "" for an unknown status.
std::string_view reason_phrase(int status) noexcept;

}  // namespace ornil::rt
