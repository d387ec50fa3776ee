// table_generator: a table of random sample values, chosen by keywords in the column names, given
// back twice: as a markdown table in the text the model reads and as a CSV file for the user.
//
//   auto tool = std::make_shared<TableGeneratorTool>();
//   rt::Map response = tool->_run(3, std::vector<std::string>{"Name", "Email"}, "people");
//   // {"result": "I have generated a 3-row table with columns: Name, Email.\n\n| Name | Email |...",
//   //  "artifacts": [people.csv]}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "examples/tools/tool_fields.hpp"
#include "platform/chat/base_tool.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools {

// The most columns one table has.
inline constexpr std::int64_t MAX_TABLE_COLUMNS = 50;

// The argument schema "TableGeneratorInput": `rows` (1 to 100, default 5), `columns` (at most
// MAX_TABLE_COLUMNS texts, default "Name", "Age", "City") and `table_name` (default "sample_data").
ornil::lc::ToolSchema table_generator_input_schema();

using SampleData = std::vector<std::vector<std::string>>;

class TableGeneratorTool : public ornil::lc::BaseTool {
 public:
  explicit TableGeneratorTool(ToolFields fields = {});
  std::string type_name() const override { return "TableGeneratorTool"; }

  // The response {"result", "artifacts"} of create_artifact_response (which warns that it is
  // deprecated): "I have generated a <rows>-row table with columns: <names>." and the markdown
  // table after a blank line; the CSV as "<table_name>.csv" (made a safe file name), "text/csv",
  // described "Generated table with <rows> rows and <n> columns". No columns given: "Name", "Age",
  // "City". Unchecked otherwise (a direct call): no rows for a count of 0 or less.
  ornil::rt::Map _run(std::int64_t rows = 5, std::optional<std::vector<std::string>> columns = std::nullopt,
                      const std::string& table_name = "sample_data") const;
  // _run on the worker pool.
  ornil::rt::Awaitable<ornil::rt::Map> _arun(std::int64_t rows = 5,
                                             std::optional<std::vector<std::string>> columns = std::nullopt,
                                             std::string table_name = "sample_data") const;

  // One row per row number n from 1, one cell per column, by the first keyword its Unicode
  // lower-cased name contains: "name" a first name, "age" 20 to 65, "city" a city, "email"
  // "user<n>@" and a mail domain, "score" or "rating" 1 to 100; any other "Value<n>". Every cell but
  // the last kind draws once from the process-wide generator, in cell order.
  SampleData _generate_sample_data(std::int64_t rows, const std::vector<std::string>& columns) const;
  // "| a | b |", "| --- | --- |", then one "| x | y |" line per row, nothing escaped; "| No data |"
  // and "|---------|" for no rows.
  std::string _create_markdown_table(const SampleData& data, const std::vector<std::string>& columns) const;
  // RFC 4180: the header record, then one record per row, each ended by CR LF; a field quoted only
  // when it holds a comma, a double quote, CR or LF (its quotes doubled); one empty field as "".
  std::string _create_csv_data(const SampleData& data, const std::vector<std::string>& columns) const;

 protected:
  ornil::rt::Awaitable<ornil::rt::Value> arun(ornil::rt::Map args, ornil::lc::RunnableConfig config) override;
};

}  // namespace ornil_agents::examples::tools
