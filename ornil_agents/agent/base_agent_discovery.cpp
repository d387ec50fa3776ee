// Discovering remote agents by their cards, and describing a card to a model.
//
// Addresses reach the log without user-info and with query values masked (the HTTP client's errors
// quote them the same way).
#include <memory>

#include "ornil_agents/agent/base_agent.hpp"
#include "ornil_agents/agent/detail/base_agent_logger.hpp"
#include "ornil_agents/utils/http_client_options.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "runtime/async/run.hpp"
#include "runtime/http/url.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;

namespace {

// One HTTP client for all addresses, read one after another.
rt::Awaitable<std::vector<a2a::AgentCardRead>> read_cards(std::vector<std::string> addresses,
                                                          rt::HttpClientOptions options) {
  auto& log = detail::base_agent_logger();
  auto http = std::make_shared<rt::HttpClient>(std::move(options));
  std::vector<a2a::AgentCardRead> reads;
  for (const std::string& address : addresses) {
    // Each read is awaited before the next starts, so the reads keep the order of the addresses
    // and the waiting times add up.
    a2a::AgentCardRead read = co_await a2a::read_agent_card(http, address);
    if (read.card) {
      log.info("Successfully discovered agent '" + read.card->name + "' at " + rt::url_for_logs(address));
    } else if (read.failure == a2a::AgentCardRead::Failure::body) {
      log.error("Error parsing agent card from " + rt::url_for_logs(read.card_url) + ": " +
                rt::error_text(read.error));
    } else {
      log.error("Unexpected error discovering agents from " + rt::url_for_logs(address) + ": " +
                rt::error_text(read.error));
    }
    // Failed reads are kept as well, which gives one entry per address and lets a caller match
    // errors to addresses.
    reads.push_back(std::move(read));
  }
  co_return reads;
}

}  // namespace

// Keeps only the cards that were read, so the result can be shorter than the list of URLs and
// positions no longer match. Failures show only in the log here; read_agent_cards returns them.
std::vector<a2a::AgentCard> BaseAgent::discover_agents(
    const std::optional<schema::A2AClientConfig>& a2a_config) {
  std::vector<a2a::AgentCard> cards;
  for (a2a::AgentCardRead& read : read_agent_cards(a2a_config))
    if (read.card) cards.push_back(std::move(*read.card));
  return cards;
}

// Returns one read per configured URL, failed ones included, and an empty list when no URL is
// configured. The call is synchronous: it returns only after the last address has been tried.
std::vector<a2a::AgentCardRead> BaseAgent::read_agent_cards(
    const std::optional<schema::A2AClientConfig>& a2a_config) {
  auto& log = detail::base_agent_logger();
  if (!a2a_config || !a2a_config->discovery_urls || a2a_config->discovery_urls->empty()) {
    log.debug("No discovery URLs configured");
    return {};
  }
  // Without an options record, the HTTP client's own defaults.
  rt::HttpClientOptions options = a2a_config->httpx_client_options
                                      ? utils::http_client_options(*a2a_config->httpx_client_options)
                                      : rt::HttpClientOptions{};
  // The coroutine takes its addresses and options by value, so it holds no reference to the
  // caller's configuration while it runs.
  std::vector<a2a::AgentCardRead> reads =
      rt::run_on_own_loop(read_cards(*a2a_config->discovery_urls, std::move(options)));
  std::string list;
  std::size_t found = 0;
  for (const a2a::AgentCardRead& read : reads) {
    if (!read.card) continue;
    if (found > 0) list += "\n";
    // Numbers count the cards found, not the addresses. If the second of three addresses fails,
    // the list reads "1." for the first and "2." for the third. The newline test above sees the
    // count before this increment, so the list has no leading break.
    list += std::to_string(++found) + ". " + read.card->name;
  }
  log.info("Discovered agents (" + std::to_string(found) + " Agents): \n" + list);
  return reads;
}

// Without skills the text is the bare description. Otherwise each skill gets a bullet line, and
// tags and examples appear only when there are some: a skill "Search" described as "Finds pages"
// with tags web and news gives "Search: Finds pages (Tags: web, news)".
std::string BaseAgent::format_agent_description(const a2a::AgentCard& agent_card) {
  std::string text = agent_card.description;
  if (agent_card.skills.empty()) return text;
  text += "\n\nSkills:";
  for (const a2a::AgentSkill& skill : agent_card.skills) {
    text += "\n\u2022 " + skill.name + ": " + skill.description;
    if (!skill.tags.empty()) {
      text += " (Tags: ";
      for (std::size_t i = 0; i < skill.tags.size(); ++i) text += (i ? ", " : "") + skill.tags[i];
      text += ")";
    }
    if (skill.examples && !skill.examples->empty()) {
      text += "\n  Examples:";
      for (const std::string& example : *skill.examples) text += "\n    - " + example;
    }
  }
  return text;
}

}  // namespace ornil_agents::agent
