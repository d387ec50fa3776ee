// The time of a streamed exchange, filled into its final response.
#pragma once

#include "runtime/value/value.hpp"

namespace ornil_agents::utils {

// Watches the response records of one stream: remembers the last positive "time" seen in their
// metadata (at least FLOAT_EPSILON: smaller times count as zero everywhere)
// and sums the times of finished agent steps, and gives a final response ("final" true,
// kind final_response) whose time is missing, not a number or zero the last time seen, else the
// step sum. One tracker per stream, used by one task.
class MetadataTimeTracker {
 public:
  static constexpr double FLOAT_EPSILON = 1e-10;

  // Returns the same response; a final response's metadata map may get "time" written in place.
  // Never raises for bad data: a failure is logged as a warning and the response returned.
  ornil::rt::Value update_response_metadata(const ornil::rt::Value& response);

  double total_agent_step_time() const noexcept { return total_agent_step_time_; }
  double last_seen_time() const noexcept { return last_seen_time_; }

 private:
  bool should_skip_metadata_update(const ornil::rt::Value& response) const;
  void track_response_time(const ornil::rt::Value& metadata);
  void accumulate_agent_step_time(const ornil::rt::Value& metadata);
  bool is_final_response(const ornil::rt::Value& response, const ornil::rt::Value& metadata) const;
  void set_final_response_time(const ornil::rt::Value& metadata) const;
  double get_total_time() const noexcept { return total_agent_step_time_; }

  double total_agent_step_time_ = 0.0;
  double last_seen_time_ = 0.0;
};

}  // namespace ornil_agents::utils
