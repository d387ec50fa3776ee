// The connector's records, its response shapes and the HTTP settings of an exchange.
#include <cmath>

#include "ornil_agents/utils/a2a_connector/exchange.hpp"
#include "ornil_agents/utils/http_client_options.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils {

void ArtifactInfo::describe(ornil::rt::FieldTable& f) {
  f.field("artifact_id", &ArtifactInfo::artifact_id);
  f.field("name", &ArtifactInfo::name);
  f.field("content_type", &ArtifactInfo::content_type);
  f.field("mime_type", &ArtifactInfo::mime_type);
  f.field("file_name", &ArtifactInfo::file_name);
  f.field("has_file_data", &ArtifactInfo::has_file_data);
  f.field("has_file_uri", &ArtifactInfo::has_file_uri);
  f.field("file_data", &ArtifactInfo::file_data);
  f.field("file_uri", &ArtifactInfo::file_uri);
  f.field("description", &ArtifactInfo::description);
  f.field("parts", &ArtifactInfo::parts);
}

// exchange_stream validates a map with the single key "http_kwargs" into this record, so the name
// given here has to match that key.
void StreamingConfig::describe(ornil::rt::FieldTable& f) {
  f.field("http_kwargs", &StreamingConfig::http_kwargs);
}

namespace a2a_connector {

rt::logging::Logger& logger() {
  // Looked up on the first call and kept; later calls return the same logger.
  static rt::logging::Logger& instance = LoggerManager().get_logger("ornil_agents.utils.a2a_connector");
  return instance;
}

// The "status" set here is what is_error looks for. There are no ids and no metadata, so readers
// must allow for their absence.
rt::Map error_response(std::string message, std::string task_state) {
  rt::Map out;
  out.set("status", "error");
  out.set("task_state", std::move(task_state));
  out.set("content", std::move(message));
  return out;
}

// A missing status, or one that is not text, does not count as an error.
bool is_error(const rt::Map& response) {
  const rt::Value* status = response.find("status");
  return status && status->is_text() && status->as_text() == "error";
}

rt::HttpClientOptions exchange_http_options(const std::optional<rt::Map>& http_kwargs) {
  rt::Map settings;
  // Set first so that a caller's "timeout" overwrites it. A null timeout passes the check below
  // and replaces the default as well, which is how a caller lifts the bound.
  settings.set("timeout", A2AConnector::DEFAULT_TIMEOUT);
  if (http_kwargs) {
    for (const auto& [name, value] : *http_kwargs) {
      if (name == "timeout" && !value.is_null()) {
        // Zero would be read as "no bound"; a caller asking for no bound says None.
        const bool positive =
            value.is_strict_number() && value.as_double() > 0 && !std::isnan(value.as_double());
        // 30 or 0.5 passes; 0, -1, NaN and the text "30" throw.
        if (!positive)
          throw rt::ValueError("http_kwargs 'timeout' must be a positive number of seconds or None, got " +
                               value.type_name());
      }
      settings.set(name, value);
    }
  }
  return http_client_options(settings);
}

std::size_t exchange_max_answer_size(const rt::Map& kwargs) {
  const rt::Value* given = kwargs.find("max_answer_size");
  if (!given || given->is_null()) return A2AConnector::DEFAULT_MAX_ANSWER_SIZE;
  // The sign is checked before the cast below, which would turn -1 into an enormous size.
  if (!given->is_int() || given->as_int() <= 0)
    throw rt::ValueError("'max_answer_size' must be a positive number of bytes, got " + rt::utf8::excerpt(given->repr()));
  return static_cast<std::size_t>(given->as_int());
}

std::string without_user_info(std::string text, const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return text;
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = url.find_first_of("/?#", authority);
  // Searching backwards from the end of the authority ignores an "@" in the path or query, and
  // takes in the whole user information even if it contains an "@" itself.
  const std::size_t at = url.rfind('@', authority_end == std::string::npos ? url.size() : authority_end);
  if (at == std::string::npos || at < authority) return text;
  const std::string user_info = url.substr(authority, at + 1 - authority);  // "user:secret@"
  // The pattern holds at least the "@", so each pass shortens the text and the loop ends.
  for (std::size_t pos; (pos = text.find(user_info)) != std::string::npos;) text.erase(pos, user_info.size());
  return text;
}

rt::List ExchangeState::listed_artifact_infos() const {
  rt::List out;
  // Keeps the order of the state's artifacts and leaves out those not marked as listed.
  for (const AssembledArtifact& artifact : artifacts)
    if (artifact.listed) out.push_back(artifact.info);
  return out;
}

}  // namespace a2a_connector
}  // namespace ornil_agents::utils
