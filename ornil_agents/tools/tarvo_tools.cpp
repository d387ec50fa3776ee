/*
 * Finds out which apps the platform offers and generates an app's tools when it is first indexed,
 * keeping both results in memory. An index operation looks at the stored entries, then at the
 * cached discovery, which asks the platform if it is unfilled, and only then runs the tool
 * generator. One mutex guards the entries and the discovery cache: the public functions take it,
 * while discover and cached_modules expect it to be held. It is not recursive, so code that holds
 * it must not call a public function here.
 */
#include "ornil_agents/tools/tarvo_tools.hpp"

#include <algorithm>
#include <exception>

#include "ornil_agents/tools/constants.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/connectors/tarvo_connector.hpp"
#include "platform/connectors/tool_generator.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::tools {

namespace rt = ornil::rt;

LazyTarvoToolsDict TARVO_AUTOMATED_TOOLS;

namespace {

rt::logging::Logger& tarvo_tools_logger() {
  static rt::logging::Logger& instance = utils::LoggerManager().get_logger("ornil_agents.tools.tarvo_tools");
  return instance;
}

// Guards the discovery cache and the catalogue's entries, and is held across the platform calls.
std::mutex catalogue_mutex;
// No value means that no discovery has been kept yet; an empty list means that one was kept
// because settings were missing.
std::optional<std::vector<std::string>> discovered;

// An empty setting counts as missing, just like an absent one. discover dereferences both settings
// after this check.
bool settings_missing() {
  const auto& url = TARVO_API_BASE_URL();
  const auto& key = TARVO_API_KEY();
  return !url || url->empty() || !key || key->empty();
}

// With a limit of 3, attempt 2 gives "(attempt 2 / 3)". Callers join this into log format strings,
// so it must stay free of percent signs.
std::string attempt_text(int attempt) {
  return "(attempt " + std::to_string(attempt) + " / " + std::to_string(TARVO_FETCH_MAX_RETRIES) + ")";
}

// With the mutex held. Whether the result is to be kept comes back beside it.
std::pair<std::vector<std::string>, bool> discover() {
  if (settings_missing()) {
    tarvo_tools_logger().warning(
        "TARVO credentials missing (base_url or api_key); returning empty modules list");
    return {{}, true};
  }
  // Built outside the try, so a constructor error is neither logged nor retried here but leaves
  // through the lookup, with nothing cached.
  tarvo_connectors::TarvoConnector tarvo(*TARVO_API_BASE_URL(), *TARVO_API_KEY());
  std::vector<std::string> modules;
  for (int attempt = 1; attempt <= TARVO_FETCH_MAX_RETRIES; ++attempt) {
    try {
      modules = tarvo.get_available_modules();
      // An empty answer uses up an attempt just as an exception does, and the next attempt follows
      // without a pause.
      if (!modules.empty()) return {modules, true};
      tarvo_tools_logger().warning("Failed to get TARVO available modules, retrying... " +
                                   attempt_text(attempt));
    } catch (...) {
      const std::string message = rt::error_text(rt::current_ordinary_error());
      tarvo_tools_logger().exception(
          "Exception when getting TARVO available modules " + attempt_text(attempt) + ": %s", message);
    }
  }
  tarvo_tools_logger().error("Failed to get TARVO available modules after maximum retries");
  // A failed discovery is not kept: the next lookup asks again.
  return {modules, false};
}

// With the mutex held.
std::vector<std::string> cached_modules() {
  if (discovered) return *discovered;
  auto [modules, keep] = discover();
  if (keep) discovered = modules;
  return modules;
}

}  // namespace

// Passes the cache by in both directions: it neither reads a kept discovery nor stores the new
// one, but still waits for the mutex.
std::vector<std::string> get_tarvo_modules_with_retry() {
  std::lock_guard lock(catalogue_mutex);
  return discover().first;
}

std::vector<std::string> get_tarvo_modules() {
  std::lock_guard lock(catalogue_mutex);
  return cached_modules();
}

rt::Value LazyTarvoToolsDict::operator[](const std::string& app) {
  std::lock_guard lock(catalogue_mutex);
  // A stored app is answered before the settings or the discovery are looked at.
  if (auto stored = entries_.find(app); stored != entries_.end()) return stored->second;
  const std::vector<std::string> modules = cached_modules();
  // Also taken when discovery failed, as the list is then empty. The empty answer is not stored,
  // so the app is looked for again next time.
  if (std::find(modules.begin(), modules.end(), app) == modules.end()) return rt::make_list();
  rt::Value tools = rt::make_list();
  for (int attempt = 1; attempt <= TARVO_FETCH_MAX_RETRIES; ++attempt) {
    try {
      // Built anew inside the try on each attempt, so unlike the client in discover a failing
      // constructor is logged and retried. The app was found in a non-empty discovery, which needs
      // both settings to have been present.
      tarvo_connectors::TARVOConnectorToolGenerator generator(*TARVO_API_BASE_URL(), *TARVO_API_KEY(), app);
      rt::List generated;
      for (auto& tool : generator.generate_tools()) generated.push_back(rt::Value(tool));
      tools = rt::Value(std::move(generated));
      if (!tools.as_list().empty()) {
        entries_[app] = tools;
        return tools;
      }
      tarvo_tools_logger().warning("Failed to create TARVO tools, retrying... " + attempt_text(attempt));
    } catch (...) {
      const std::string message = rt::error_text(rt::current_ordinary_error());
      tarvo_tools_logger().exception(
          "Exception when creating TARVO tools for app '%s' " + attempt_text(attempt) + ": %s", app, message);
    }
  }
  tarvo_tools_logger().error("Failed to create TARVO tools after maximum retries");
  // An empty list at this point, as a non-empty one has already been returned from inside the
  // loop.
  return tools;
}

bool LazyTarvoToolsDict::contains(const std::string& app) const {
  std::lock_guard lock(catalogue_mutex);
  return entries_.count(app) > 0;
}

std::optional<rt::Value> LazyTarvoToolsDict::find(const std::string& app) const {
  std::lock_guard lock(catalogue_mutex);
  auto stored = entries_.find(app);
  if (stored == entries_.end()) return std::nullopt;
  // Handed out as a value, not an iterator, because the entries may change once the mutex is
  // released.
  return stored->second;
}

rt::Value LazyTarvoToolsDict::get(const std::string& app, rt::Value fallback) const {
  std::lock_guard lock(catalogue_mutex);
  auto stored = entries_.find(app);
  return stored == entries_.end() ? std::move(fallback) : stored->second;
}

std::size_t LazyTarvoToolsDict::size() const {
  std::lock_guard lock(catalogue_mutex);
  return entries_.size();
}

std::vector<std::pair<std::string, rt::Value>> LazyTarvoToolsDict::items() const {
  std::lock_guard lock(catalogue_mutex);
  return {entries_.begin(), entries_.end()};
}

void LazyTarvoToolsDict::reset_for_tests() {
  // Both are cleared under one lock, so no lookup can combine new entries with the old discovery.
  std::lock_guard lock(catalogue_mutex);
  entries_.clear();
  discovered.reset();
}

}  // namespace ornil_agents::tools
