// Token usage of a model call.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/value/value.hpp"

namespace ornil::lc {

// Detail maps name a kind of token ("cache_read", "reasoning", "audio") and hold integer counts.
struct UsageMetadata {
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t total_tokens = 0;
  std::optional<rt::Map> input_token_details;
  std::optional<rt::Map> output_token_details;

  // Counts summed; detail maps merged key by key with counts summed (left's keys first). A detail map
  // is present in the sum when either side has a non-empty one. TypeError for a count that is not an
  // int.
  UsageMetadata& operator+=(const UsageMetadata& other);
  friend UsageMetadata operator+(UsageMetadata left, const UsageMetadata& right) { return left += right; }

  // {"input_tokens", "output_tokens", "total_tokens"} then the detail maps that are present.
  rt::Value to_value() const;
  // The three counts are required ints; detail maps, when present, map text to int. Other keys are
  // refused.
  static UsageMetadata from_value(const rt::Value& value);

  bool operator==(const UsageMetadata& other) const = default;
};

// Absent usage adds nothing: a side that is absent gives the other side.
std::optional<UsageMetadata> operator+(const std::optional<UsageMetadata>& left,
                                       const std::optional<UsageMetadata>& right);

}  // namespace ornil::lc
