// A DSN of the error-reporting service: where a project's reports go, and the public key that
// authorises them. "<http|https>://<public key>[:<secret>]@<host>[:<port>][/<path>]/<project id>"
// sends envelopes to "<scheme>://<host>[:<port>][/<path>]/api/<project id>/envelope/".
//
// The key is a credential: the printed forms of a Dsn (str, repr, envelope_url) never hold it,
// only auth_header does.
#pragma once

#include <string>
#include <string_view>

namespace tarvo_core {

class Dsn {
 public:
  // ValueError "Invalid Sentry DSN: <what is wrong>" (the text of the DSN is not repeated).
  static Dsn parse(std::string_view text);

  const std::string& public_key() const noexcept { return public_key_; }
  const std::string& project_id() const noexcept { return project_id_; }
  // The envelope endpoint of the project.
  const std::string& envelope_url() const noexcept { return envelope_url_; }
  // The value of the X-Sentry-Auth header, as the service's SDKs send it.
  std::string auth_header(std::string_view client) const;
  // "<scheme>://***@<host>[:<port>][/<path>]/<project id>".
  std::string str() const;

 private:
  std::string public_key_;
  std::string secret_key_;
  std::string origin_;  // scheme://host[:port]
  std::string path_;    // before the project id, "/" or "/<path>/"
  std::string project_id_;
  std::string envelope_url_;
};

}  // namespace tarvo_core
