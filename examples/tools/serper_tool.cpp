/*
 * Answers a search query with one fixed result and turns such a result back into reference chunks.
 * canned_search_result builds the value, _run writes it out as JSON text, and
 * _format_agent_reference later parses that text, walks its sections in order and has
 * _process_section_items build the chunks of each through _create_chunk_from_item. What passes
 * between sections is a running number, handed in and returned as a value, so these const methods
 * keep nothing in the object from one call to the next.
 */
#include "examples/tools/serper_tool.hpp"

#include <exception>
#include <utility>

#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::examples::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using ornil_core::Chunk;

namespace {

rt::logging::Logger& serper_logger() {
  static rt::logging::Logger& instance = rt::logging::get_logger("ornil_agents.examples.tools.serper_tool");
  return instance;
}

rt::Value hit(const char* title, const char* link, const char* snippet) {
  return rt::Value::map({{"title", title}, {"link", link}, {"snippet", snippet}});
}

}  // namespace

// Built on the first call and kept for the life of the process, so the reference returned here
// stays valid for its callers.
const lc::ToolSchema& google_serper_input_schema() {
  static const lc::ToolSchema schema = lc::ToolSchema::Builder("GoogleSerperInput")
                                           .description("Input schema for the GoogleSerperTool.")
                                           .field("query", lc::arg_string("Search query"), true)
                                           .build();
  return schema;
}

rt::Value canned_search_result() {
  return rt::Value::map({
      {"organic",
       rt::Value::list({
           hit("NeoAI - Artificial Intelligence Research", "https://neoai.example/",
               "NeoAI is an AI research and deployment company. Our mission is to ensure that artificial "
               "general intelligence benefits all of humanity."),
           hit("Wikipedia - NeoAI", "https://encyclopedia.example/wiki/NeoAI",
               "NeoAI is a fictional artificial intelligence research organization consisting of the "
               "for-profit NeoAI LP and its parent company, the non-profit NeoAI Foundation."),
       })},
      {"news", rt::Value::list({
                   hit("NeoAI unveils new LLM model", "https://news.example/neoai-llm",
                       "NeoAI has announced the release of NeoAI-LLM, a new large multimodal model that "
                       "accepts image and text inputs."),
               })},
  });
}

MockGoogleSerperTool::MockGoogleSerperTool(ToolFields fields)
    : ReferenceTool(fields, "google_serper", std::string(GOOGLE_SERPER_DESCRIPTION),
                    google_serper_input_schema()) {}

std::string MockGoogleSerperTool::_run(const std::string&) const {
  return rt::dump_json(canned_search_result());
}

// Adapts the argument map to _run and wraps the text it returns. The key "query" has to match the
// field name in the schema above.
rt::Value MockGoogleSerperTool::_run_checked(const rt::Map& args) const {
  return rt::Value(_run(args.at("query").as_text()));
}

rt::Value MockGoogleSerperTool::_parse_tool_output(const rt::Value& tool_output) const {
  if (!tool_output.is_text()) return tool_output;
  return rt::parse_json(tool_output.as_text());
}

rt::Value MockGoogleSerperTool::_format_agent_reference(const rt::Value& tool_output) const {
  rt::Value parsed;
  // A ValueError from the parser ends here: the empty map put in its place is falsy, so the next
  // check returns an empty list. Other exception types pass through to the caller.
  try {
    parsed = _parse_tool_output(tool_output);
  } catch (const rt::ValueError&) {
    serper_logger().error("Error: Unable to parse tool_output as JSON when formatting agent references.");
    parsed = rt::make_map();
  }
  // This check comes before the type check, so an empty value of the wrong kind is still no error:
  // the text "[]" gives no chunks, while "[1]" gets past this line and raises TypeError.
  if (!parsed.truthy()) return rt::make_list();
  if (!parsed.is_map())
    throw rt::TypeError("a search result is a mapping of sections, not " + parsed.type_name());

  rt::List chunks;
  // Runs on across sections, so ids do not restart: with the canned result "organic" starts at 0
  // and hands back 2, and the one "news" hit becomes 2.
  std::int64_t counter = 0;
  for (const auto& [section_name, section] : parsed.as_map()) {
    if (!section.is_list()) continue;
    rt::Map made = _process_section_items(section_name, section.as_list(), counter);
    for (const rt::Value& chunk : made.at("chunks").as_list()) chunks.push_back(chunk);
    counter = made.at("counter").as_int();
  }
  return rt::make_list(std::move(chunks));
}

rt::Map MockGoogleSerperTool::_process_section_items(const std::string& section_name,
                                                     const rt::List& section_data,
                                                     std::int64_t start_counter) const {
  rt::List chunks;
  std::int64_t counter = start_counter;
  for (const rt::Value& item : section_data) {
    if (!item.is_map()) continue;
    // The try block sits inside the loop so that a failing hit costs only itself, and the hits
    // after it are still processed.
    try {
      if (std::shared_ptr<Chunk> chunk = _create_chunk_from_item(section_name, item.as_map(), counter)) {
        chunks.push_back(rt::Value(std::move(chunk)));
        // Advances after the chunk is stored, so a skipped or failed hit uses up no number: of
        // three hits where the second has no link, the first gets 0 and the third gets 1.
        ++counter;
      }
    } catch (...) {
      const std::exception_ptr error = rt::current_ordinary_error();
      serper_logger().error("Error processing %s result: %s", section_name, rt::error_text(error));
    }
  }
  return rt::Map{{"chunks", rt::make_list(std::move(chunks))}, {"counter", counter}};
}

std::shared_ptr<Chunk> MockGoogleSerperTool::_create_chunk_from_item(const std::string& section_name,
                                                                     const rt::Map& item,
                                                                     std::int64_t file_id) const {
  const rt::Value link = item.get("link");
  if (!link.truthy()) {
    serper_logger().warning("Skipping item %s from %s result: Missing link", file_id, section_name);
    return nullptr;
  }
  // The title stands in only for a hit without the key "snippet"; an empty snippet stays empty.
  const rt::Value* snippet = item.find("snippet");
  // find gives a pointer, which keeps an absent key apart from one whose value is empty. The
  // content choice and the title fallbacks below depend on that difference.
  const rt::Value* title = item.find("title");
  const rt::Value content = snippet ? *snippet : title ? *title : rt::Value("");
  if (!content.truthy()) {
    serper_logger().warning("Skipping item %s from %s result: Missing content", file_id, section_name);
    return nullptr;
  }
  // The fallback titles apply when the key "title" is absent; a title that is present but empty is
  // kept as it is. file_id is stored as text, "0" and not 0.
  rt::Value metadata = rt::Value::map({
      {"source", title ? *title : rt::Value("Untitled Source")},
      {"section_type", section_name},
      {"source_type", "website"},
      {"title", title ? *title : rt::Value("Untitled")},
      {"link", link},
      {"file_id", std::to_string(file_id)},
  });
  return Chunk::make(content, std::move(metadata));
}

}  // namespace ornil_agents::examples::tools
