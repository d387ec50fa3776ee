// The facade an agent keeps: the name rules of its model's provider, chosen once.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ornil_agents/utils/name_preprocessor/base_name_preprocessor.hpp"

namespace ornil_agents::utils::name_preprocessor {

class NamePreprocessor {
 public:
  using Factory = std::shared_ptr<BaseNamePreprocessor> (*)();

  // Exact, case-sensitive keys; any other provider (an empty or missing one too) takes Google's
  // rules.
  static const std::array<std::pair<std::string_view, Factory>, 3> PROVIDER_TO_NAME_PREPROCESSOR_MAP;

  // Stores the provider as given and makes the preprocessor it selects; a later change of
  // `provider` does not change the choice.
  explicit NamePreprocessor(std::optional<std::string> provider);

  std::string sanitize_agent_name(std::string_view name) const {
    return preprocessor->sanitize_agent_name(name);
  }
  std::string sanitize_tool_name(std::string_view name) const {
    return preprocessor->sanitize_tool_name(name);
  }

  std::optional<std::string> provider;
  std::shared_ptr<BaseNamePreprocessor> preprocessor;

 private:
  std::shared_ptr<BaseNamePreprocessor> get_preprocessor() const;
};

}  // namespace ornil_agents::utils::name_preprocessor
