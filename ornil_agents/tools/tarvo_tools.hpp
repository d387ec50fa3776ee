// The connector platform's apps as ready agent tools: TARVO_AUTOMATED_TOOLS maps an app name to the
// tools the platform client generates for it, and fills itself on demand.
//
//   rt::Value tools = TARVO_AUTOMATED_TOOLS["github"];   // a list of chat-layer tools, maybe empty
//   options.tools = tools;
//
// Indexing (operator[], at) an app not stored yet discovers the platform's apps (once per process,
// TARVO_FETCH_MAX_RETRIES attempts) and, when the app is on offer, generates its tools (as many
// attempts, on every lookup until one succeeds); a non-empty list is stored and the same list is
// returned from then on. contains, find, get, size and items see only what is stored and send
// nothing. Nothing is sent before the first indexing. A discovery whose attempts all failed is not
// kept, so the next lookup tries again; the empty answer for missing settings is kept. A platform
// client that cannot be built (a base URL that is not http(s)) raises from the lookup.
//
// Lookups block until the platform has answered (code on a loop calls them through rt::to_thread)
// and hold one mutex across discovery and generation, so concurrent lookups wait for each other.
// Log lines go to "ornil_agents.tools.tarvo_tools".
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/value/value.hpp"

namespace ornil_agents::tools {

// The apps the platform is known for; discovery decides which have tools.
inline const std::vector<std::string> TARVO_MODULES = {"github",       "twitter",     "google",
                                                       "google_drive", "google_mail", "google_docs"};

// Discovery: the platform's app names; empty when a setting is missing or every attempt failed.
std::vector<std::string> get_tarvo_modules_with_retry();
// The cached discovery, filled by the first call that finds apps or missing settings; until then
// each call discovers again.
std::vector<std::string> get_tarvo_modules();

class LazyTarvoToolsDict {
 public:
  // The app's tools: stored, generated now, or an empty list.
  ornil::rt::Value operator[](const std::string& app);
  ornil::rt::Value at(const std::string& app) { return (*this)[app]; }

  bool contains(const std::string& app) const;
  std::optional<ornil::rt::Value> find(const std::string& app) const;
  ornil::rt::Value get(const std::string& app, ornil::rt::Value fallback = {}) const;
  std::size_t size() const;
  // The stored entries, a snapshot in app-name order.
  std::vector<std::pair<std::string, ornil::rt::Value>> items() const;

  // For tests: forgets the stored entries and the discovery.
  void reset_for_tests();

 private:
  std::map<std::string, ornil::rt::Value> entries_;
};

extern LazyTarvoToolsDict TARVO_AUTOMATED_TOOLS;

}  // namespace ornil_agents::tools
