// table_generator: the sample cells by column keyword, one draw each in cell order, the markdown and
// CSV forms of the same cells, safe file names, the schema's refusals, and the work done off the loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "examples/tools/table_generator_tool.hpp"
#include "examples/tools/tests/pictures.hpp"
#include "examples/tools/tests/tool_calls.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/random.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace {

namespace rt = ornil::rt;
using namespace example_tools_test;
using ornil_agents::examples::tools::SampleData;
using ornil_agents::examples::tools::TableGeneratorTool;

// The order of these lists matters as well as their contents. The seeded test draws from them and
// expects the tool's own results, and a draw picks by position, so each list must match the tool's
// entry for entry.
const std::vector<std::string> kNames = {"Alice", "Bob",   "Charlie", "Diana",
                                         "Eve",   "Frank", "Grace",   "Henry"};
const std::vector<std::string> kCities = {"New York", "London", "Tokyo",   "Paris",
                                          "Sydney",   "Berlin", "Toronto", "Mumbai"};
const std::vector<std::string> kDomains = {"gmail.com", "yahoo.com", "outlook.com", "company.com"};

// Keeps empty pieces, so the result has one more piece than there are separators: "a,b," gives
// "a", "b" and "", and an empty text gives one empty piece. The separator must not be empty, or
// the search would find it at the same place for ever.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
    out.push_back(text.substr(start, at - start));
  out.push_back(text.substr(start));
  return out;
}

// The cells of a markdown line "| a | b |".
std::vector<std::string> markdown_cells(const std::string& line) {
  // Cuts the two characters of border at each end: "| a | b |" has 9 characters, and the 5 from
  // position 2 are "a | b". The line needs at least 4 characters, or the length would wrap round.
  return split(line.substr(2, line.size() - 4), " | ");
}

bool in(const std::vector<std::string>& options, const std::string& value) {
  return std::find(options.begin(), options.end(), value) != options.end();
}

bool number_from(const std::string& cell, int low, int high) {
  // Checks the form before converting, so stoi sees one to three digits and cannot throw. It
  // refuses signs, blanks and leading zeros: "007" fails here although its value might be in
  // range.
  if (cell.empty() || cell.size() > 3 || cell.find_first_not_of("0123456789") != std::string::npos ||
      (cell.size() > 1 && cell[0] == '0'))
    return false;
  const int n = std::stoi(cell);
  return n >= low && n <= high;
}

TEST(ExampleToolsTable, TheDefaultTableIsMarkdownForTheModelAndTheSameCellsAsCsv) {
  auto tool = std::make_shared<TableGeneratorTool>();
  EXPECT_EQ(tool->name, "table_generator");
  EXPECT_EQ(tool->description, "Generate sample data tables with specified columns and rows");
  // Each property has a default and there is no "required" list, which is why the call below can
  // pass a null value and still get a table.
  EXPECT_EQ(rt::Value(tool->args_schema.json_schema()), rt::parse_json(R"({
    "title": "TableGeneratorInput", "type": "object", "description": "Input schema for table generator tool.",
    "properties": {
      "rows": {"type": "integer", "description": "Number of rows to generate", "default": 5, "minimum": 1, "maximum": 100},
      "columns": {"type": "array", "description": "Column names for the table", "items": {"type": "string"},
                  "default": ["Name", "Age", "City"], "maxItems": 50},
      "table_name": {"type": "string", "description": "Name for the generated table", "default": "sample_data"}
    }
  })"));

  const rt::Value response = rt::run_blocking(tool->ainvoke(rt::Value()));
  EXPECT_EQ(response.as_map().keys(), (std::vector<std::string>{"result", "artifacts"}));
  const std::vector<std::string> lines = split(response.get("result").as_text(), "\n");
  // Nine lines are the sentence, a blank line, the header, the rule and five rows.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "I have generated a 5-row table with columns: Name, Age, City.");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "| Name | Age | City |");
  EXPECT_EQ(lines[3], "| --- | --- | --- |");

  const rt::Value artifact = response.get("artifacts").as_list().at(0);
  EXPECT_EQ(artifact.as_map().keys(), (std::vector<std::string>{"artifact_type", "data", "name",
                                                                "description", "mime_type", "metadata"}));
  EXPECT_EQ(artifact.get("name"), rt::Value("sample_data.csv"));
  EXPECT_EQ(artifact.get("description"), rt::Value("Generated table with 5 rows and 3 columns"));
  EXPECT_EQ(artifact.get("mime_type"), rt::Value("text/csv"));
  EXPECT_TRUE(artifact.get("metadata").is_null());
  const std::vector<std::string> records = split(artifact_bytes(artifact), "\r\n");
  ASSERT_EQ(records.size(), 7u);  // six records, each ended by CR LF
  EXPECT_EQ(records[0], "Name,Age,City");
  EXPECT_EQ(records[6], "");
  for (std::size_t row = 0; row < 5; ++row) {
    SCOPED_TRACE(row);
    const std::vector<std::string> cells = markdown_cells(lines[4 + row]);
    EXPECT_EQ(split(records[1 + row], ","), cells);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_TRUE(in(kNames, cells[0])) << cells[0];
    EXPECT_TRUE(number_from(cells[1], 20, 65)) << cells[1];
    EXPECT_TRUE(in(kCities, cells[2])) << cells[2];
  }
}

TEST(ExampleToolsTable, TheFirstKeywordOfTheLowerCasedNameChoosesTheCell) {
  // The keywords match anywhere in the name, so "Page", "Manager" and "Image" all count as ages
  // and "Velocity" as a city. "Email Name" holds two keywords and shows that "name" is tried
  // before "email". "E-mail" and "Mail" do not contain "email" and get the plain value.
  const std::vector<std::string> columns = {"Username", "Email Name", "Page", "Manager",      "Image",
                                            "Velocity", "E-mail",     "Mail", "Rating Score", "EMAIL",
                                            "SCORE",    "Notes",      "ÂGE"};
  const SampleData data = TableGeneratorTool()._generate_sample_data(3, columns);
  ASSERT_EQ(data.size(), 3u);
  // The third row is used because cells such as "Value3" carry the row number counted from 1,
  // while the index counts from 0. Row 0 would not reveal a number that never moved.
  const std::vector<std::string>& row3 = data[2];
  ASSERT_EQ(row3.size(), columns.size());
  EXPECT_TRUE(in(kNames, row3[0]));
  EXPECT_TRUE(in(kNames, row3[1]));
  for (std::size_t age : {2u, 3u, 4u}) EXPECT_TRUE(number_from(row3[age], 20, 65)) << row3[age];
  EXPECT_TRUE(in(kCities, row3[5]));
  EXPECT_EQ(row3[6], "Value3");
  EXPECT_EQ(row3[7], "Value3");
  EXPECT_TRUE(number_from(row3[8], 1, 100)) << row3[8];
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // prefix "user3@" has 6 characters, and the domain therefore begins at position 6 in the next
  // check.
  EXPECT_EQ(row3[9].rfind("user3@", 0), 0u) << row3[9];
  EXPECT_TRUE(in(kDomains, row3[9].substr(6))) << row3[9];
  EXPECT_TRUE(number_from(row3[10], 1, 100)) << row3[10];
  EXPECT_EQ(row3[11], "Value3");
  EXPECT_EQ(row3[12], "Value3");  // "âge" holds no "age"
}

TEST(ExampleToolsTable, EachDrawingCellDrawsOnceFromTheSharedGeneratorInCellOrder) {
  const std::vector<std::string> columns = {"Name", "Notes", "Age", "Email", "City", "Rating"};
  // Makes the expected draws by hand in the order the tool must make them, row by row and left to
  // right, then seeds again with the same number. One extra, missing or moved draw in the tool
  // would shift the cells that follow.
  rt::random::seed_for_tests(11);
  std::vector<std::vector<std::string>> expected;
  for (int n = 1; n <= 2; ++n) {
    std::vector<std::string> row;
    row.push_back(rt::random::choice(kNames));
    // This cell takes nothing from the generator. If the tool drew a number for it and threw it
    // away, the age after it would no longer match.
    row.push_back("Value" + std::to_string(n));
    row.push_back(std::to_string(rt::random::randint(20, 65)));
    // Only the domain is drawn; the user part comes from the row number.
    row.push_back("user" + std::to_string(n) + "@" + rt::random::choice(kDomains));
    row.push_back(rt::random::choice(kCities));
    row.push_back(std::to_string(rt::random::randint(1, 100)));
    expected.push_back(row);
  }
  rt::random::seed_for_tests(11);
  EXPECT_EQ(TableGeneratorTool()._generate_sample_data(2, columns), expected);
}

TEST(ExampleToolsTable, EdgeTablesInBothForms) {
  const TableGeneratorTool tool;
  // No columns: each line a bar, two blanks and a bar; every CSV record empty.
  rt::Value response(tool._run(5, std::vector<std::string>{}, "empty"));
  // Seven bar lines stand for the header, the rule and five rows. The row count is kept although
  // there is nothing to show in a row.
  EXPECT_EQ(response.get("result").as_text(),
            "I have generated a 5-row table with columns: .\n\n|  |\n|  |\n|  |\n|  |\n|  |\n|  |\n|  |");
  rt::Value artifact = response.get("artifacts").as_list()[0];
  // Six record ends: one for the header and one for each of the five rows.
  EXPECT_EQ(artifact_bytes(artifact), "\r\n\r\n\r\n\r\n\r\n\r\n");
  EXPECT_EQ(artifact.get("description"), rt::Value("Generated table with 5 rows and 0 columns"));

  // No rows (a direct call): the two "No data" lines and the header record alone.
  response = rt::Value(tool._run(0));
  // The schema demands at least one row, so this case can be reached only by calling _run
  // directly. The columns, left out here, take their usual defaults.
  EXPECT_EQ(response.get("result").as_text(),
            "I have generated a 0-row table with columns: Name, Age, City.\n\n| No data |\n|---------|");
  artifact = response.get("artifacts").as_list()[0];
  EXPECT_EQ(artifact_bytes(artifact), "Name,Age,City\r\n");
  EXPECT_EQ(artifact.get("description"), rt::Value("Generated table with 0 rows and 3 columns"));

  // Quoting only where a field needs it; the markdown and the result text show names bare.
  const std::vector<std::string> columns = {"Price, net", "Say \"hi\"", "Two\nlines", "Mid|bar"};
  // A comma, a double quote or a line break forces quotes, and a quote inside the field is
  // doubled. A bar has no meaning in CSV, so "Mid|bar" stays bare. The empty first argument means
  // no data rows, which leaves the header record.
  EXPECT_EQ(tool._create_csv_data({}, columns),
            "\"Price, net\",\"Say \"\"hi\"\"\",\"Two\nlines\",Mid|bar\r\n");
  EXPECT_EQ(
      tool._create_markdown_table({{"1", "2", "3", "4"}}, columns),
      "| Price, net | Say \"hi\" | Two\nlines | Mid|bar |\n| --- | --- | --- | --- |\n| 1 | 2 | 3 | 4 |");
  // One empty field is two double quotes, so that it does not read as a record with none.
  EXPECT_EQ(tool._create_csv_data({{""}, {"x"}}, {""}), "\"\"\r\n\"\"\r\nx\r\n");
  // With two empty fields the comma already shows how many there are, so no quotes are needed.
  EXPECT_EQ(tool._create_csv_data({{"", ""}}, {"a", "b"}), "a,b\r\n,\r\n");
  response = rt::Value(tool._run(1, std::vector<std::string>{"Price, net"}, "prices"));
  // The first 60 characters end just inside the markdown header: 45 for the sentence up to the
  // name, 11 for the name and full stop, 2 line breaks and "| ". The drawn cells lie beyond that
  // and cannot disturb the comparison.
  EXPECT_EQ(response.get("result").as_text().substr(0, 60),
            "I have generated a 1-row table with columns: Price, net.\n\n| ");
  EXPECT_EQ(response.get("artifacts").as_list()[0].get("description"),
            rt::Value("Generated table with 1 rows and 1 columns"));
}

TEST(ExampleToolsTable, TableNamesBecomeSafeCsvFileNames) {
  struct Case {
    const char* table_name;
    const char* name;
  };
  // Slashes, backslashes and control characters each become an underscore, and so does a leading
  // dot, but later dots stay: "../../etc" first becomes ".._.._etc" and then "_._.._etc". The
  // extension is added even to a name that has it. The string with the control character is
  // written in two parts because "\x01c" would be read as one longer hex escape.
  const Case cases[] = {
      {"sample_data", "sample_data.csv"},
      {"report.csv", "report.csv.csv"},
      {"../../etc/cron.d/job", "_._.._etc_cron.d_job.csv"},
      {"a\\b\x01"
       "c",
       "a_b_c.csv"},
      {".profile", "_profile.csv"},
      {"", "sample_data.csv"},  // never ".csv", a hidden file
  };
  const TableGeneratorTool tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table_name);
    // The names go straight to _run, so the cleaning is shown to happen in the tool's own work and
    // not in its schema.
    EXPECT_EQ(tool._run(1, std::nullopt, c.table_name).at("artifacts").as_list()[0].get("name"),
              rt::Value(c.name));
  }
}

TEST(ExampleToolsTable, TheSchemaRefusesBadArgumentsAndEveryCallWarnsOffTheLoop) {
  auto tool = std::make_shared<TableGeneratorTool>();
  // One more than the 50 columns the schema allows, so the refusal tests the limit itself.
  rt::List fifty_one;
  for (int i = 0; i < 51; ++i) fifty_one.push_back("c" + std::to_string(i));
  // Each pair is the arguments as JSON and the text expected in the refusal. A bad list item is
  // located by its index from 0, so "columns.1" is the second name.
  expect_refused(tool, {
                           {R"({"rows": 0})", "rows\n  Input should be greater than or equal to 1"},
                           {R"({"rows": 101})", "rows\n  Input should be less than or equal to 100"},
                           {R"({"columns": ["Name", 1]})", "columns.1\n  Input should be a valid string"},
                           {R"({"columns": "Name"})", "columns\n  Input should be a valid list"},
                           {rt::dump_json(rt::Value::map({{"columns", rt::Value(fifty_one)}})),
                            "columns\n  List should have at most 50 items after validation, not 51"},
                       });

  // The deprecated helper warns on every call, from the worker that builds the table.
  const LoggedWarnings warnings = deprecation_warnings(tool, 2);
  // Two calls must give two warnings, so a warning shown just once per process would fail here.
  ASSERT_EQ(warnings.messages.size(), 2u);
  EXPECT_NE(warnings.messages[0].find("create_artifact_response"), std::string::npos) << warnings.messages[0];
  // This check keeps the next one honest: with no threads recorded, a count of 0 for the loop's
  // thread would pass without proving anything.
  EXPECT_FALSE(warnings.threads.empty());
  EXPECT_EQ(warnings.threads.count(warnings.loop), 0u);
}

}  // namespace
