// google_serper: a stand-in for a web search that reaches no network. Whatever the query, it
// answers with one fixed search result as JSON text; its reference hook turns that text back into
// one reference chunk per usable hit, numbered across the result.
//
//   auto search = std::make_shared<MockGoogleSerperTool>();
//   std::string text = search->_run("anything");     // {"organic": [...], "news": [...]}
//   rt::Value chunks = search->_format_agent_reference(text);   // three chunks, "file_id" "0" to "2"
//
// The hook logs on the plain logger "ornil_agents.examples.tools.serper_tool".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "examples/tools/reference_tool.hpp"
#include "platform/core/chunk.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools {

inline constexpr std::string_view GOOGLE_SERPER_DESCRIPTION = R"(
    Useful for searching the web using the Google Serper API (mocked).
    Input should be a search query.
    )";

// The argument schema "GoogleSerperInput": `query`, required, "Search query".
const ornil::lc::ToolSchema& google_serper_input_schema();

// The canned result, built anew on each call: "organic" (two hits) then "news" (one), each hit
// {"title", "link", "snippet"}, the links on hosts of the reserved .example domain.
ornil::rt::Value canned_search_result();

class MockGoogleSerperTool : public ReferenceTool {
 public:
  // "google_serper", GOOGLE_SERPER_DESCRIPTION, save_output_history true, unless `fields` say otherwise.
  explicit MockGoogleSerperTool(ToolFields fields = {});

  std::string type_name() const override { return "MockGoogleSerperTool"; }

  // The canned result as JSON text on one line (", " and ": ", non-ASCII escaped); the query plays
  // no part.
  std::string _run(const std::string& query) const;

  // A list of chunks from a search result given as JSON text or already parsed: one per hit of
  // every section (a member whose value is a list) that has a link and a text, in order, with
  // "file_id" counting the chunks made from "0". Text that is not JSON: an error logged, no chunks;
  // an empty or false result: no chunks; any other value that is no mapping: TypeError.
  ornil::rt::Value _format_agent_reference(const ornil::rt::Value& tool_output) const override;

  // The hook's steps. Text is parsed as JSON, anything else returned as it is.
  ornil::rt::Value _parse_tool_output(const ornil::rt::Value& tool_output) const;
  // The chunks of one section's hits, and the running number after the last one made:
  // {"chunks": [...], "counter": n}. Items that are no mappings are skipped; a hit whose chunk
  // fails is logged ("Error processing <section> result: <error>") and skipped.
  ornil::rt::Map _process_section_items(const std::string& section_name, const ornil::rt::List& section_data,
                                        std::int64_t start_counter) const;
  // The chunk of one hit, or null (with a warning) when it has no link or no text: the text is the
  // "snippet" when the hit has that key (even empty), else the "title", else nothing.
  std::shared_ptr<ornil_core::Chunk> _create_chunk_from_item(const std::string& section_name,
                                                             const ornil::rt::Map& item,
                                                             std::int64_t file_id) const;

 protected:
  ornil::rt::Value _run_checked(const ornil::rt::Map& args) const override;
};

}  // namespace ornil_agents::examples::tools
