/*
 * Generates random sample rows and renders the same rows as markdown and as CSV. arun unpacks the
 * argument map and awaits _arun, which runs _run on a worker; _run fills in default columns, has
 * _generate_sample_data make the cells, and passes the two renderings to create_artifact_response.
 * The helpers up front choose cell values and handle separators and quoting. The rows are plain
 * strings, held in local variables and not in the tool.
 */
#include "examples/tools/table_generator_tool.hpp"

#include <array>
#include <utility>

#include "examples/tools/detail/file_name.hpp"
#include "examples/tools/detail/on_worker.hpp"
#include "ornil_agents/a2a/types.hpp"
#include "ornil_agents/utils/artifact_helpers.hpp"
#include "runtime/text/random.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/value/to_integer.hpp"

namespace ornil_agents::examples::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using ornil_agents::a2a::MimeType;

namespace {

// The default table name, also the name of a table given an empty one.
constexpr const char* DEFAULT_TABLE_NAME = "sample_data";
// Serves both as the schema's default and as the fallback in _run, so calls through the schema and
// direct calls start from the same columns.
const std::vector<std::string> kDefaultColumns = {"Name", "Age", "City"};
constexpr std::array<const char*, 8> kNames = {"Alice", "Bob",   "Charlie", "Diana",
                                               "Eve",   "Frank", "Grace",   "Henry"};
constexpr std::array<const char*, 8> kCities = {"New York", "London", "Tokyo",   "Paris",
                                                "Sydney",   "Berlin", "Toronto", "Mumbai"};
constexpr std::array<const char*, 4> kMailDomains = {"gmail.com", "yahoo.com", "outlook.com", "company.com"};

// The order of the tests decides when a name holds several keywords, and a keyword counts inside a
// longer word too. "Average Score" contains "age", so it gets a number from 20 to 65 and never
// reaches the "score" test.
std::string cell(const std::string& column, std::int64_t row) {
  const std::string name = rt::unicode::to_lower(column);
  auto has = [&](const char* keyword) { return name.find(keyword) != std::string::npos; };
  if (has("name")) return rt::random::choice(kNames);
  if (has("age")) return std::to_string(rt::random::randint(20, 65));
  if (has("city")) return rt::random::choice(kCities);
  if (has("email")) return "user" + std::to_string(row) + "@" + rt::random::choice(kMailDomains);
  if (has("score") || has("rating")) return std::to_string(rt::random::randint(1, 100));
  return "Value" + std::to_string(row);
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}

std::string markdown_line(const std::vector<std::string>& cells) {
  return "| " + joined(cells, " | ") + " |";
}

// For example, a,b becomes "a,b" in quotes, and a lone double quote becomes four: the outer pair
// around the doubled one. Plain fields are returned unchanged.
std::string csv_field(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string out = "\"";
  for (char c : field) out += c == '"' ? "\"\"" : std::string(1, c);
  return out + "\"";
}

// Used for the header and the rows alike, so both follow the same quoting and line ending. An
// empty list of fields gives just CR LF.
std::string csv_record(const std::vector<std::string>& fields) {
  // One empty field would read as an empty line, which is a record with none.
  if (fields.size() == 1 && fields[0].empty()) return "\"\"\r\n";
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + csv_field(fields[i]);
  return out + "\r\n";
}

}  // namespace

lc::ToolSchema table_generator_input_schema() {
  rt::List default_columns(kDefaultColumns.begin(), kDefaultColumns.end());
  return lc::ToolSchema::Builder("TableGeneratorInput")
      .description("Input schema for table generator tool.")
      .field("rows", lc::arg_integer("Number of rows to generate").with_default(5).minimum(1).maximum(100))
      .field("columns", lc::arg_array(lc::arg_string(), "Column names for the table")
                            .with_default(rt::Value(std::move(default_columns)))
                            .max_items(MAX_TABLE_COLUMNS))
      .field("table_name", lc::arg_string("Name for the generated table").with_default(DEFAULT_TABLE_NAME))
      .build();
}

// Reads the name and description from fields, each with its own fallback; the schema is the same
// whatever fields holds.
TableGeneratorTool::TableGeneratorTool(ToolFields fields)
    : BaseTool(fields.name.value_or("table_generator"),
               fields.description.value_or("Generate sample data tables with specified columns and rows"),
               table_generator_input_schema()) {}

SampleData TableGeneratorTool::_generate_sample_data(std::int64_t rows,
                                                     const std::vector<std::string>& columns) const {
  SampleData data;
  // Counts from 1 because the number shows up in cells: the first row's email starts with
  // "user1@". With rows at 0 or below the loop does not run and the data stays empty.
  for (std::int64_t n = 1; n <= rows; ++n) {
    std::vector<std::string> row;
    row.reserve(columns.size());
    for (const std::string& column : columns) row.push_back(cell(column, n));
    data.push_back(std::move(row));
  }
  return data;
}

std::string TableGeneratorTool::_create_markdown_table(const SampleData& data,
                                                       const std::vector<std::string>& columns) const {
  // With no rows the column names are left out of the markdown, while the CSV still has its header
  // record.
  if (data.empty()) return "| No data |\n|---------|";
  std::string out =
      markdown_line(columns) + "\n" + markdown_line(std::vector<std::string>(columns.size(), "---"));
  for (const auto& row : data) out += "\n" + markdown_line(row);
  return out;
}

std::string TableGeneratorTool::_create_csv_data(const SampleData& data,
                                                 const std::vector<std::string>& columns) const {
  std::string out = csv_record(columns);
  for (const auto& row : data) out += csv_record(row);
  return out;
}

rt::Map TableGeneratorTool::_run(std::int64_t rows, std::optional<std::vector<std::string>> columns,
                                 const std::string& table_name) const {
  // The defaults replace a missing list and not an empty one: a caller that passes an empty vector
  // gets rows without cells.
  const std::vector<std::string> names = columns.value_or(kDefaultColumns);
  // Generated once and rendered twice. The cells are random, so a second call for the CSV would
  // give the user other values than the model reads.
  const SampleData data = _generate_sample_data(rows, names);
  const std::string markdown = _create_markdown_table(data, names);
  std::string csv = _create_csv_data(data, names);
  return utils::create_artifact_response(
      "I have generated a " + std::to_string(rows) + "-row table with columns: " + joined(names, ", ") +
          ".\n\n" + markdown,
      rt::Value(rt::Bytes(std::move(csv))), detail::safe_file_stem(table_name, DEFAULT_TABLE_NAME) + ".csv",
      "Generated table with " + std::to_string(rows) + " rows and " + std::to_string(names.size()) +
          " columns",
      std::string(rt::to_string(MimeType::TEXT_CSV)));
}

rt::Awaitable<rt::Map> TableGeneratorTool::_arun(std::int64_t rows,
                                                 std::optional<std::vector<std::string>> columns,
                                                 std::string table_name) const {
  // The job takes over the columns and the name by move, but reaches the tool through a bare this,
  // so the tool must still exist when the job runs.
  auto work = [this, rows, columns = std::move(columns), table_name = std::move(table_name)] {
    return _run(rows, columns, table_name);
  };
  co_return co_await detail::on_worker(*this, std::move(work));
}

// args is taken by value so that the coroutine owns it. No defaults are supplied here, so rows,
// columns and table_name have to be filled in before this call. An element of columns is read with
// as_text, whereas table_name is turned into text with str.
rt::Awaitable<rt::Value> TableGeneratorTool::arun(rt::Map args, lc::RunnableConfig) {
  const std::int64_t rows = rt::to_integer(args.get("rows"), "rows");
  std::vector<std::string> columns;
  for (const rt::Value& column : args.get("columns").as_list()) columns.push_back(column.as_text());
  std::string table_name = args.get("table_name").str();
  co_return rt::Value(co_await _arun(rows, std::move(columns), std::move(table_name)));
}

}  // namespace ornil_agents::examples::tools
