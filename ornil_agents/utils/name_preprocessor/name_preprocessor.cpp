/*
 * Maps a provider name to the class holding its name rules. The constructor runs get_preprocessor
 * once, which scans the small table and calls the matching factory, or builds Google's rules when
 * nothing matches.
 */
#include "ornil_agents/utils/name_preprocessor/name_preprocessor.hpp"

#include "ornil_agents/utils/name_preprocessor/google_name_preprocessor.hpp"
#include "ornil_agents/utils/name_preprocessor/openai_name_preprocessor.hpp"

namespace ornil_agents::utils::name_preprocessor {

namespace {

template <class P>
std::shared_ptr<BaseNamePreprocessor> make() {
  return std::make_shared<P>();
}

}  // namespace

const std::array<std::pair<std::string_view, NamePreprocessor::Factory>, 3>
    NamePreprocessor::PROVIDER_TO_NAME_PREPROCESSOR_MAP = {{
        {"openai", &make<OpenAINamePreprocessor>},
        {"openai-compatible", &make<OpenAINamePreprocessor>},
        {"google", &make<GoogleNamePreprocessor>},
    }};

// get_preprocessor reads the member provider, not the moved-from argument, so provider must stay
// declared before preprocessor in the class.
NamePreprocessor::NamePreprocessor(std::optional<std::string> provider)
    : provider(std::move(provider)), preprocessor(get_preprocessor()) {}

std::shared_ptr<BaseNamePreprocessor> NamePreprocessor::get_preprocessor() const {
  if (provider) {
    for (const auto& [name, factory] : PROVIDER_TO_NAME_PREPROCESSOR_MAP)
      if (name == *provider) return factory();
  }
  return make<GoogleNamePreprocessor>();
}

}  // namespace ornil_agents::utils::name_preprocessor
