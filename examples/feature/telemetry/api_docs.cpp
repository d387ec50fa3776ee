/*
 * Turns plain descriptions of HTTP operations into two results: an OpenAPI document as a runtime
 * value, and the text of an HTML page that reads such a document from a URL. The document is
 * assembled operation by operation, with small helpers deriving the summary, the id and the one
 * answer every operation shares. The page is built separately and knows the document only by the
 * URL it is given. Nothing is kept between calls.
 */
#include "examples/feature/telemetry/api_docs.hpp"

#include <cctype>

#include "runtime/text/unicode.hpp"

namespace ornil_agents::examples::hello_world_sentry {

namespace rt = ornil::rt;

namespace {

// "langgraph_hello_world": "Langgraph Hello World".
std::string summary_of(const std::string& handler) {
  std::string summary;
  bool word_start = true;
  for (char c : handler) {
    if (c == '_') {
      summary += ' ';
      word_start = true;
      continue;
    }
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values, which UTF-8 bytes can be.
    summary += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    word_start = false;
  }
  return summary;
}

// The handler's name and the path, every character that is no letter, digit or "_" made "_", then
// "_" and the method in lower case.
std::string operation_id_of(const ApiOperation& operation) {
  // Handler "index" on GET "/" becomes "index/", then "index_", and ends as "index__get".
  std::string id = operation.handler + operation.path;
  for (char& c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  return id + "_" + rt::unicode::to_lower(operation.method);
}

// The empty schema map sets no constraint, so it admits any JSON value.
rt::Value json_answer() {
  rt::Map content{{"application/json", rt::Value::map({{"schema", rt::make_map()}})}};
  return rt::Value::map({{"200", rt::Value::map({{"description", "Successful Response"},
                                                 {"content", rt::make_map(std::move(content))}})}});
}

// Keeps a text inside an HTML attribute or element as it is.
std::string html_escaped(const std::string& text) {
  // One pass over the input, so the "&" of an inserted entity is not escaped again. Single quotes
  // stay as they are, so an attribute holding the result must be double-quoted.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

rt::Value openapi_document(const ApiInfo& info, const std::vector<ApiOperation>& operations) {
  rt::Map paths;
  for (const ApiOperation& operation : operations) {
    rt::List tags(operation.tags.begin(), operation.tags.end());
    rt::Map described{{"tags", rt::make_list(std::move(tags))},
                      {"summary", summary_of(operation.handler)},
                      {"operationId", operation_id_of(operation)},
                      {"responses", json_answer()}};
    // Operations on the same path share one map keyed by method. It is created only while the
    // entry is still null; replacing it each time would drop a GET once a POST on that path
    // followed.
    rt::Value& methods = paths[operation.path];
    if (methods.is_null()) methods = rt::make_map();
    methods.as_map().set(rt::unicode::to_lower(operation.method), rt::make_map(std::move(described)));
  }
  rt::Map document{
      {"openapi", "3.1.0"},
      {"info",
       rt::Value::map({{"title", info.title}, {"description", info.description}, {"version", info.version}})},
      {"paths", rt::make_map(std::move(paths))}};
  return rt::make_map(std::move(document));
}

std::string redoc_page(const std::string& title, const std::string& spec_url) {
  return "<!DOCTYPE html>\n"
         "<html>\n"
         "<head>\n"
         "<title>" +
         html_escaped(title) +
         " - ReDoc</title>\n"
         "<meta charset=\"utf-8\"/>\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<style> body { margin: 0; padding: 0; } </style>\n"
         "</head>\n"
         "<body>\n"
         "<noscript>ReDoc requires Javascript to function. Please enable it to browse the documentation."
         "</noscript>\n"
         "<redoc spec-url=\"" +
         html_escaped(spec_url) +
         "\"></redoc>\n"
         "<script src=\"https://cdn.redoc.ly/redoc/latest/bundles/redoc.standalone.js\"></script>\n"
         "</body>\n"
         "</html>\n";
}

}  // namespace ornil_agents::examples::hello_world_sentry
