/*
 * Makes random sample data as a record of title, labels, values and units, with as many labels as
 * values. A call from the agent enters at arun, which reads the arguments; _arun then hands the
 * work to the worker pool, where _run picks the data set by type. The draws share the process-wide
 * generator, so the same arguments do not promise the same data.
 */
#include "examples/tools/data_generator_tool.hpp"

#include <array>
#include <cmath>

#include "examples/tools/detail/on_worker.hpp"
#include "runtime/text/random.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/to_integer.hpp"

namespace ornil_agents::examples::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

rt::List numbered(const std::string& prefix, std::int64_t size) {
  rt::List labels;
  // Counts from 1 to size inclusive: "Q" and 3 give Q1, Q2, Q3, and a size of 0 gives an empty
  // list.
  for (std::int64_t i = 1; i <= size; ++i) labels.push_back(prefix + std::to_string(i));
  return labels;
}

rt::List draws(std::int64_t size, std::int64_t low, std::int64_t high) {
  rt::List values;
  for (std::int64_t i = 0; i < size; ++i) values.push_back(rt::random::randint(low, high));
  return values;
}

rt::Map data_set(const char* title, rt::List labels, rt::List values, const char* units) {
  return rt::Map{
      {"title", title}, {"labels", std::move(labels)}, {"values", std::move(values)}, {"units", units}};
}

}  // namespace

lc::ToolSchema data_input_schema() {
  return lc::ToolSchema::Builder("DataInput")
      .description("Input schema for data generation.")
      .field("data_type", lc::arg_string("Type of data to generate")
                              .one_of({"sales", "scores", "growth"})
                              .with_default("sales"))
      .field("size",
             lc::arg_integer("Number of data points").with_default(5).minimum(1).maximum(MAX_DATA_POINTS))
      .build();
}

DataGeneratorTool::DataGeneratorTool(ToolFields fields)
    : BaseTool(fields.name.value_or("data_generator"),
               fields.description.value_or("Generate sample datasets (sales, scores, growth data)"),
               data_input_schema()) {}

rt::Map DataGeneratorTool::_run(const std::string& data_type, std::int64_t size) const {
  // A direct call does not pass through the schema, so the range is checked again; 0 is allowed
  // here and gives empty lists. The upper limit also keeps the growth values in range: 1000 times
  // 1.25 to the power of 100 is about 4.9e12, far below the 64-bit limit.
  if (size < 0 || size > MAX_DATA_POINTS)
    throw rt::ValueError("size must be from 0 to " + std::to_string(MAX_DATA_POINTS) + ", got " +
                         std::to_string(size));
  if (data_type == "sales") {
    rt::List labels;
    for (std::int64_t i = 0; i < size; ++i)
      labels.push_back(kMonths[static_cast<std::size_t>(i) % kMonths.size()]);
    return data_set("Monthly Sales Data", std::move(labels), draws(size, 1000, 5000), "dollars");
  }
  if (data_type == "scores")
    return data_set("Student Test Scores", numbered("Student ", size), draws(size, 60, 100), "points");
  // The running base stays a real number; each value is its integer part at that step.
  double base = 1000;
  rt::List values;
  for (std::int64_t i = 0; i < size; ++i) {
    // Growth comes before the first value is stored, so the series does not start at 1000. Factors
    // 1.0509 and 1.2 give a base of 1050.9, then 1261.08, stored as 1050 and 1261; growing the
    // truncated 1050 would give 1260.
    base *= rt::random::uniform(1.05, 1.25);
    values.push_back(static_cast<std::int64_t>(std::trunc(base)));
  }
  return data_set("Quarterly Growth", numbered("Q", size), std::move(values), "units");
}

rt::Awaitable<rt::Map> DataGeneratorTool::_arun(std::string data_type, std::int64_t size) const {
  // The closure owns its copy of data_type but holds the tool only by pointer, so the tool must
  // stay alive until the work is done.
  auto work = [this, data_type = std::move(data_type), size] { return _run(data_type, size); };
  co_return co_await detail::on_worker(*this, std::move(work));
}

rt::Awaitable<rt::Value> DataGeneratorTool::arun(rt::Map args, lc::RunnableConfig) {
  std::string data_type = args.get("data_type").str();
  const std::int64_t size = rt::to_integer(args.get("size"), "size");
  co_return rt::Value(co_await _arun(std::move(data_type), size));
}

}  // namespace ornil_agents::examples::tools
