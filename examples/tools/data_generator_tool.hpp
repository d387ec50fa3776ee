// data_generator: a small generated data set (monthly sales, student test scores or quarterly
// growth) as one record that a chart tool can draw. The agent keeps the record in its tool output
// storage, so a later call may pass "$tool_output.<call id>" instead of the data.
//
//   auto tool = std::make_shared<DataGeneratorTool>();
//   rt::Map sales = tool->_run("sales", 5);   // {"title", "labels", "values", "units"}
#pragma once

#include <cstdint>
#include <string>

#include "examples/tools/tool_fields.hpp"
#include "platform/chat/base_tool.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools {

// The most data points one call generates.
inline constexpr std::int64_t MAX_DATA_POINTS = 100;

// The argument schema "DataInput": `data_type` ("sales", "scores" or "growth", default "sales") and
// `size` (1 to MAX_DATA_POINTS, default 5).
ornil::lc::ToolSchema data_input_schema();

// Tool that generates sample datasets with automatic output storage.
class DataGeneratorTool : public ornil::lc::BaseTool {
 public:
  explicit DataGeneratorTool(ToolFields fields = {});
  std::string type_name() const override { return "DataGeneratorTool"; }
  bool store_final_output() const override { return true; }

  // The data set record {"title", "labels", "values", "units"}, one label and one integer value per
  // point. "sales": the month names Jan to Dec (again from Jan past twelve), values from 1000 to
  // 5000; "scores": Student 1 to Student n, values from 60 to 100; any other type: Q1 to Qn, each
  // value the integer part of a running base of 1000 grown by a factor from 1.05 to 1.25. Draws
  // come from the process-wide generator. Unchecked otherwise (a direct call), but ValueError for a
  // size outside 0 to MAX_DATA_POINTS, whose growth would run past the integers.
  ornil::rt::Map _run(const std::string& data_type = "sales", std::int64_t size = 5) const;
  // _run on the worker pool.
  ornil::rt::Awaitable<ornil::rt::Map> _arun(std::string data_type = "sales", std::int64_t size = 5) const;

 protected:
  ornil::rt::Awaitable<ornil::rt::Value> arun(ornil::rt::Map args, ornil::lc::RunnableConfig config) override;
};

}  // namespace ornil_agents::examples::tools
