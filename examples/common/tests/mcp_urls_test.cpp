// --mcp-url SERVER=URL: each server's last URL, and values that cannot work refused on the command
// line.
#include "examples/common/mcp_urls.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "examples/common/program.hpp"

namespace {

namespace common = ornil_agents::examples::common;

struct Parsed {
  int status = -1;  // -1: the command line was taken
  std::map<std::string, std::string> urls;
  std::string member;  // the positional argument, as a program's member
  std::string err;
};

// Parses as a program would, with its name put in front as argv[0]. argv points into the strings
// of args, so args must not change once the pointers are taken. parse_command_line gives no value
// when the program may go on, which becomes -1.
Parsed parse_with_mcp_urls(std::vector<std::string> args) {
  CLI::App app{"An MCP example"};
  common::McpUrls mcp_urls;
  mcp_urls.add_option(app);
  std::string member;
  app.add_option("member", member);
  args.insert(args.begin(), "mcp_example");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  testing::internal::CaptureStderr();
  Parsed parsed;
  parsed.status =
      common::parse_command_line(app, static_cast<int>(argv.size()), argv.data(), "mcp_example").value_or(-1);
  parsed.err = testing::internal::GetCapturedStderr();
  parsed.urls = mcp_urls.urls();
  parsed.member = member;
  return parsed;
}

TEST(ExamplesCommonMcpUrls, EachServerTakesTheLastUrlGivenForIt) {
  const Parsed parsed = parse_with_mcp_urls({"--mcp-url", "playwright_tools=http://127.0.0.1:9000/mcp",
                                             "--mcp-url", "sse_secretmsg=https://names.example/sse",
                                             "--mcp-url", "playwright_tools=http://127.0.0.1:9001/mcp"});
  EXPECT_EQ(parsed.status, -1) << parsed.err;
  EXPECT_EQ(parsed.urls,
            (std::map<std::string, std::string>{{"playwright_tools", "http://127.0.0.1:9001/mcp"},
                                                {"sse_secretmsg", "https://names.example/sse"}}));
  // Without the option the map is empty; no server gets a default URL.
  EXPECT_TRUE(parse_with_mcp_urls({}).urls.empty());

  // The runner puts its stand-ins' URLs before the member's name.
  const Parsed before_member =
      parse_with_mcp_urls({"--mcp-url", "playwright_tools=http://127.0.0.1:9000/sse", "sse_stream"});
  // The option takes one value at a time, so the word after it is left for the positional
  // argument.
  EXPECT_EQ(before_member.status, -1) << before_member.err;
  EXPECT_EQ(before_member.member, "sse_stream");
  EXPECT_EQ(before_member.urls,
            (std::map<std::string, std::string>{{"playwright_tools", "http://127.0.0.1:9000/sse"}}));
}

TEST(ExamplesCommonMcpUrls, AValueThatCannotWorkIsOneLineAndStatusTwo) {
  // In turn: no "=", no server name, no scheme before the host, a scheme other than http or https,
  // and an empty URL.
  for (const char* bad :
       {"playwright_tools", "=http://127.0.0.1:9000/mcp", "playwright_tools=localhost:8931/mcp",
        "playwright_tools=ftp://127.0.0.1/mcp", "playwright_tools="}) {
    const Parsed parsed = parse_with_mcp_urls({"--mcp-url", bad});
    EXPECT_EQ(parsed.status, common::EXIT_USAGE) << bad;
    EXPECT_EQ(parsed.err.rfind("mcp_example: ", 0), 0u) << parsed.err;
    // The first line break must be the last character. On empty output both sides would be npos
    // and agree, so the prefix check before it is what rules that out.
    EXPECT_EQ(parsed.err.find('\n'), parsed.err.size() - 1) << "one line: " << parsed.err;
  }
}

}  // namespace
