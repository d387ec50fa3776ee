/*
 * Splits a DSN into its key, origin, path and project id, and builds the envelope URL once at
 * parse time. The later methods only join these parts: auth_header includes the keys, while str
 * puts "***" in their place.
 */
#include "platform/connectors/dsn.hpp"

#include <boost/url/parse.hpp>

#include "runtime/value/errors.hpp"

namespace tarvo_core {

namespace rt = ornil::rt;

Dsn Dsn::parse(std::string_view text) {
  auto fault = [](const char* why) { return rt::ValueError("Invalid Sentry DSN: " + std::string(why)); };
  auto url = boost::urls::parse_absolute_uri(text);
  if (!url) throw fault("not an absolute URL");
  if (url->scheme_id() != boost::urls::scheme::http && url->scheme_id() != boost::urls::scheme::https)
    throw fault("the scheme must be http or https");
  if (!url->has_userinfo() || url->user().empty()) throw fault("no public key");
  if (url->host().empty()) throw fault("no host");
  const std::string path = url->path();
  // "/" alone is too short to hold a project id, and a trailing slash would leave it empty.
  if (path.size() < 2 || path.back() == '/') throw fault("no project id");
  const std::size_t last = path.rfind('/');
  Dsn dsn;
  dsn.public_key_ = url->user();
  dsn.secret_key_ = url->has_password() ? std::string(url->password()) : std::string();
  dsn.origin_ = std::string(url->scheme()) + "://" + std::string(url->encoded_host_and_port());
  // The path keeps its slash: "/team/42" gives "/team/" and "42", and the envelope path
  // "/team/api/42/envelope/".
  dsn.path_ = path.substr(0, last + 1);
  dsn.project_id_ = path.substr(last + 1);
  dsn.envelope_url_ = dsn.origin_ + dsn.path_ + "api/" + dsn.project_id_ + "/envelope/";
  return dsn;
}

std::string Dsn::auth_header(std::string_view client) const {
  std::string header =
      "Sentry sentry_version=7, sentry_client=" + std::string(client) + ", sentry_key=" + public_key_;
  if (!secret_key_.empty()) header += ", sentry_secret=" + secret_key_;
  return header;
}

std::string Dsn::str() const {
  // parse always puts "://" in the origin, so find succeeds here.
  const std::size_t scheme_end = origin_.find("://") + 3;
  return origin_.substr(0, scheme_end) + "***@" + origin_.substr(scheme_end) + path_ + project_id_;
}

}  // namespace tarvo_core
