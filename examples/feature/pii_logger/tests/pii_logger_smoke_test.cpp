// hello_world_pii_logger through examples/run_offline: nothing on standard output, and on standard
// error one INFO line whose message keeps the fixed text and the labels with a placeholder in place
// of each sample value; no value reaches the output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "examples/local/tests/offline_run.hpp"
#include "runtime/value/json.hpp"

namespace examples_local_test {
namespace {

namespace rt = ornil::rt;

TEST(hello_world_pii_logger, masked_line) {
  const OfflineRun run = run_offline({"hello_world_pii_logger"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, "") << run;

  std::vector<rt::Value> records;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) records.push_back(rt::parse_json(line));
  ASSERT_EQ(records.size(), 1u) << "one line, no warning that masking is missing: " << run;
  EXPECT_EQ(records[0].get("level"), rt::Value("INFO")) << run;
  EXPECT_EQ(records[0].get("message"), rt::Value("Logging sensitive information for processing: \n"
                                                 "contoh nomor ktp [ID_NUMBER]\n"
                                                 "contoh email [EMAIL]\n"
                                                 "contoh nomor telepon [PHONE] dan [PHONE].\n"
                                                 "contoh npwp [TAX_ID]"))
      << run;
  for (const char* value : {"3174015708900001", "budi.santoso", "example.com", "8123456789", "0812345678901",
                            "12.345.678.9-012.345", "345678"})
    EXPECT_EQ(run.err.find(value), std::string::npos) << value << ": " << run;
}

}  // namespace
}  // namespace examples_local_test
