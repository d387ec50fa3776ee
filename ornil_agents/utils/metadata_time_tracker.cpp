// Time of a streamed exchange, filled into its final response.
#include "ornil_agents/utils/metadata_time_tracker.hpp"

#include <cmath>

#include "ornil_agents/utils/logger_manager.hpp"
#include "ornil_agents/utils/metadata_builders.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil_agents::utils {

namespace rt = ornil::rt;

namespace {

rt::logging::Logger& metadata_helper_logger() {
  static rt::logging::Logger& instance = LoggerManager().get_logger("ornil_agents.utils.metadata_helper");
  return instance;
}

const std::string& time_key() {
  static const std::string k(rt::to_string(MetadataFieldKeys::TIME));
  return k;
}

// The host's float() of a number or of text holding one; ValueError or TypeError otherwise.
double to_float(const rt::Value& v) {
  if (v.is_number()) return v.as_double();
  if (!v.is_text())
    throw rt::TypeError("float() argument must be a string or a real number, not '" + v.type_name() + "'");
  if (std::optional<double> number = rt::float_from_text(v.as_text())) return *number;
  throw rt::ValueError("could not convert string to float: " + rt::utf8::excerpt(v.repr()));
}

rt::Map& metadata_map(const rt::Value& metadata) {
  if (!metadata.is_map())
    throw rt::TypeError("response metadata must be a mapping, not " + metadata.type_name());
  return metadata.as_map();
}

}  // namespace

bool MetadataTimeTracker::should_skip_metadata_update(const rt::Value& response) const {
  return !response.is_map() || !response.contains("metadata");
}

void MetadataTimeTracker::track_response_time(const rt::Value& metadata) {
  rt::Value candidate = metadata.is_map() ? metadata.get(time_key()) : rt::Value();
  // A time that counts as zero for a final response is not remembered either, so a near-zero final
  // time gets the exchange's real time rather than itself.
  if (candidate.is_number() && candidate.as_double() >= FLOAT_EPSILON)
    last_seen_time_ = candidate.as_double();
}

void MetadataTimeTracker::accumulate_agent_step_time(const rt::Value& metadata) {
  try {
    const rt::Map& m = metadata_map(metadata);
    if (m.get(rt::to_string(MetadataFieldKeys::KIND)) == rt::to_value(Kind::AGENT_STEP) &&
        m.get(rt::to_string(MetadataFieldKeys::STATUS)) == rt::to_value(Status::FINISHED)) {
      total_agent_step_time_ += to_float(m.get(time_key(), 0.0));
    }
  } catch (...) {
    // A step time that cannot be read adds nothing; the exchange goes on.
    rt::current_ordinary_error();
  }
}

bool MetadataTimeTracker::is_final_response(const rt::Value& response, const rt::Value& metadata) const {
  if (!response.get("final", false).truthy()) return false;
  return metadata_map(metadata).get(rt::to_string(MetadataFieldKeys::KIND)) ==
         rt::to_value(Kind::FINAL_RESPONSE);
}

void MetadataTimeTracker::set_final_response_time(const rt::Value& metadata) const {
  rt::Value current = metadata.is_map() ? metadata.get(time_key(), 0.0) : rt::Value(0.0);
  if (current.is_number() && std::abs(current.as_double()) >= FLOAT_EPSILON) return;
  metadata_map(metadata).set(time_key(), last_seen_time_ > 0 ? last_seen_time_ : get_total_time());
}

rt::Value MetadataTimeTracker::update_response_metadata(const rt::Value& response) {
  if (should_skip_metadata_update(response)) return response;
  try {
    rt::Value metadata = response.get("metadata");
    track_response_time(metadata);
    accumulate_agent_step_time(metadata);
    if (is_final_response(response, metadata)) set_final_response_time(metadata);
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    metadata_helper_logger().warning("Failed to update response metadata with time tracking: %s",
                                     rt::error_text(error));
  }
  return response;
}

}  // namespace ornil_agents::utils
