/*
 * Reads the two connection settings from the environment into one shared slot and builds the
 * run-time endpoint tables. The accessors fill the slot under a lock at first use and hand out
 * references into it.
 */
#include "ornil_agents/tools/constants.hpp"

#include <cstdlib>
#include <mutex>

namespace ornil_agents::tools {

namespace {

struct Settings {
  std::optional<std::string> api_base_url;
  std::optional<std::string> api_key;
};

std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::mutex settings_mutex;
std::optional<Settings> settings_slot;

const Settings& settings() {
  std::lock_guard lock(settings_mutex);
  // Both variables are read together, so asking for one setting also fixes the other.
  if (!settings_slot) settings_slot = Settings{read_env("TARVO_API_BASE_URL"), read_env("TARVO_API_KEY")};
  return *settings_slot;
}

}  // namespace

const std::optional<std::string>& TARVO_API_BASE_URL() { return settings().api_base_url; }
const std::optional<std::string>& TARVO_API_KEY() { return settings().api_key; }

void reset_tarvo_settings_for_tests() {
  std::lock_guard lock(settings_mutex);
  // Ends the references handed out earlier; fetch the settings again after this call.
  settings_slot.reset();
}

std::optional<std::string_view> EndpointTable::value_of(std::string_view member_name) const {
  for (const Member& member : members_)
    if (member.name == member_name) return member.value;
  return std::nullopt;
}

// Filled during static initialisation, so static initialisers in other source files must not rely
// on it.
const std::map<Action, EndpointTable> ActionEndpointMap::MAP = {
    {Action::GITHUB, EndpointTable::of<GitHubEndpoint>("GitHubEndpoint")},
    {Action::GOOGLE, EndpointTable::of<GoogleEndpoint>("GoogleEndpoint")},
    {Action::GOOGLE_DRIVE, EndpointTable::of<GoogleDriveEndpoint>("GoogleDriveEndpoint")},
    {Action::GOOGLE_MAIL, EndpointTable::of<GoogleMailEndpoint>("GoogleMailEndpoint")},
    {Action::TWITTER, EndpointTable::of<TwitterEndpoint>("TwitterEndpoint")},
};

}  // namespace ornil_agents::tools
