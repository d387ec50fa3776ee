// OpenAI's rules. Tool names: ASCII letters, digits, "_" and "-", at most 64 characters, any first
// character. Agent names are not restricted and pass unchanged.
#pragma once

#include <cstddef>

#include "ornil_agents/utils/name_preprocessor/base_name_preprocessor.hpp"

namespace ornil_agents::utils::name_preprocessor {

class OpenAINamePreprocessor : public BaseNamePreprocessor {
 public:
  static constexpr size_t CUT_OFF_INDEX = 64;

  std::string sanitize_agent_name(std::string_view name) const override;
  std::string sanitize_tool_name(std::string_view name) const override;
};

}  // namespace ornil_agents::utils::name_preprocessor
