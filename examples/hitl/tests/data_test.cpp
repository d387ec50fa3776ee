// The demo's candidates, tools, queries and agent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "examples/hitl/candidates.hpp"
#include "examples/hitl/demo_agent.hpp"
#include "examples/hitl/tests/demo_support.hpp"
#include "platform/chat/structured_tool.hpp"

namespace {

using namespace hitl_test;
namespace lc = ornil::lc;

// Checks the demo's data and agent set-up without its approval API: the candidate tables, the
// tools invoked directly, the wording of the step queries and, in the last test, the agent run
// against the scripted model. The candidate profiles are shared by the whole process and the
// e-mail tool writes to them. The tests therefore rely on the base fixture, which erases the
// recorded subject and body before and after each test. It resets nothing else, so a test that
// changed another field would affect those that follow.
class ApprovalDemoData : public DemoTest {
 protected:
  static rt::Value call(const lc::ToolPtr& tool, rt::Value args) {
    return rt::run(tool->ainvoke(std::move(args)));
  }
  static const rt::Value& jane() { return demo::CANDIDATE_PROFILES.at("jane.doe@example.com"); }
  static const rt::Value& sam() { return demo::CANDIDATE_PROFILES.at("sam.lee@example.com"); }
};

TEST_F(ApprovalDemoData, TwoCandidatesSharedByTheThreeTables) {
  ASSERT_EQ(demo::CANDIDATE_PROFILES.keys(),
            (std::vector<std::string>{"jane.doe@example.com", "sam.lee@example.com"}));
  // Fatal, because the lines below index both elements.
  ASSERT_EQ(demo::CANDIDATE_SEQUENCE.size(), 2u);
  EXPECT_EQ(demo::CANDIDATE_SEQUENCE[0].get("name"), rt::Value("Jane Doe"));
  EXPECT_EQ(demo::CANDIDATE_SEQUENCE[1].get("name"), rt::Value("Sam Lee"));
  // The name table is keyed in lower case, so a lookup has to lower the name first; "Jane Doe" as
  // written would not be found.
  EXPECT_EQ(demo::NAME_INDEX.keys(), (std::vector<std::string>{"jane doe", "sam lee"}));
  // One map per profile, whichever table it is reached through.
  EXPECT_TRUE(demo::CANDIDATE_SEQUENCE[0].is(jane()));
  EXPECT_TRUE(demo::NAME_INDEX.at("sam lee").is(sam()));

  // The complete list in order, so it would also fail if a recorded e-mail were left over on the
  // profile from another test.
  EXPECT_EQ(jane().as_map().keys(),
            (std::vector<std::string>{"email", "name", "role", "score", "recommendation", "inbox", "notes",
                                      "offer_subject", "pending_subject", "rejection_subject"}));
  EXPECT_EQ(jane().get("email"), rt::Value("jane.doe@example.com"));
  EXPECT_EQ(jane().get("score"), rt::Value(87));
  EXPECT_EQ(sam().get("score"), rt::Value(68));
  EXPECT_EQ(jane().get("recommendation"), rt::Value("approved"));
  EXPECT_EQ(sam().get("recommendation"), rt::Value("rejected"));
  // The role is already part of a profile's subjects, after an em dash; the query test below shows
  // the shorter subjects used when a profile has none.
  EXPECT_EQ(sam().get("offer_subject"), rt::Value("Offer Confirmation \u2014 Senior Backend Engineer"));
  EXPECT_EQ(sam().get("pending_subject"), rt::Value("Interview Update \u2014 Senior Backend Engineer"));
  EXPECT_EQ(sam().get("rejection_subject"), rt::Value("Application Update \u2014 Senior Backend Engineer"));
}

TEST_F(ApprovalDemoData, ToolsAnswerFromTheProfilesAndFallBackOnTheCallersText) {
  struct Case {
    const char* name;
    lc::ToolPtr tool;
    rt::Value args;
    std::string answer;
  };
  for (const Case& c : std::vector<Case>{
           {"inbox, address in capitals", demo::check_candidate_inbox(),
            rt::Value::map({{"candidate_email", "JANE.DOE@EXAMPLE.COM"}}),
            "Hi team, thanks for the update! I'm excited about the opportunity and available for a call next "
            "week."},
           {"inbox, unknown address", demo::check_candidate_inbox(),
            rt::Value::map({{"candidate_email", "Nobody@Example.com"}}),
            "Email from Nobody@Example.com: Thank you for the update. Looking forward to next steps."},
           {"validation: the profile's name and score win, the caller's role stays",
            demo::validate_candidate(),
            rt::Value::map({{"candidate_name", "JANE DOE"}, {"role", "Engineer"}, {"score", 50}}),
            "Candidate Jane Doe evaluated for Engineer. Final assessment score: 87. Strong performance in "
            "system "
            "design and coding exercises. ATS recommendation: move forward."},
           {"validation of a declined candidate", demo::validate_candidate(),
            rt::Value::map(
                {{"candidate_name", "Sam Lee"}, {"role", "Senior Backend Engineer"}, {"score", 68}}),
            "Candidate Sam Lee evaluated for Senior Backend Engineer. Final assessment score: 68. Great "
            "collaboration skills but struggled with distributed systems questions. ATS recommendation: do "
            "not "
            "proceed."},
           {"validation, unknown name", demo::validate_candidate(),
            rt::Value::map({{"candidate_name", "Alex Kim"}, {"role", "Designer"}, {"score", 70}}),
            "Candidate Alex Kim evaluated for Designer. Final assessment score: 70. Recommendation data not "
            "found; "
            "manual review required."},
           {"e-mail, unknown address", demo::send_candidate_email(),
            rt::Value::map({{"candidate_email", "Alex@Example.com"}, {"subject", "Hi"}, {"body", "Hello"}}),
            "Email sent to Alex@Example.com with subject 'Hi'"},
       }) {
    EXPECT_EQ(call(c.tool, c.args), rt::Value(c.answer)) << c.name;
  }
  // Only the e-mail tool writes, and only to a known candidate's profile.
  EXPECT_FALSE(jane().contains("last_email_subject") || sam().contains("last_email_subject"));
}

TEST_F(ApprovalDemoData, AnEmailIsRecordedOnTheProfileAndReplacesTheOneBefore) {
  // The mixed-case address still finds the profile, while the answer repeats the address as it was
  // given.
  EXPECT_EQ(call(demo::send_candidate_email(),
                 rt::Value::map(
                     {{"candidate_email", "Jane.Doe@example.com"}, {"subject", "First"}, {"body", "One"}})),
            rt::Value("Email sent to Jane.Doe@example.com with subject 'First'"));
  call(demo::send_candidate_email(),
       rt::Value::map({{"candidate_email", "jane.doe@example.com"}, {"subject", "Second"}, {"body", "Two"}}));
  // The tool found the profile by address; reading it back by name and by position shows the write
  // through the shared map. The profile keeps one subject and one body, so "Second" and "Two"
  // replace the first e-mail instead of joining it.
  EXPECT_EQ(demo::NAME_INDEX.at("jane doe").get("last_email_subject"), rt::Value("Second"));
  EXPECT_EQ(demo::CANDIDATE_SEQUENCE[0].get("last_email_body"), rt::Value("Two"));
  // The write must stay on the profile that was addressed.
  EXPECT_FALSE(sam().contains("last_email_subject"));
}

TEST_F(ApprovalDemoData, ToolsAreCoroutinesWithTheirNamesAndParameters) {
  struct Case {
    lc::ToolPtr tool;
    const char* name;
    const char* description;
    std::vector<std::pair<std::string, std::string>> parameters;
  };
  for (const Case& c : std::vector<Case>{
           {demo::check_candidate_inbox(),
            "check_candidate_inbox",
            "Retrieve the latest email from a candidate (safe tool).",
            {{"candidate_email", "string"}}},
           {demo::validate_candidate(),
            "validate_candidate",
            "Record the candidate decision in the applicant tracking system.",
            {{"candidate_name", "string"}, {"role", "string"}, {"score", "integer"}}},
           {demo::send_candidate_email(),
            "send_candidate_email",
            "Send an email update to the candidate.",
            {{"candidate_email", "string"}, {"subject", "string"}, {"body", "string"}}},
       }) {
    // Adds the tool's name to each failure below, which would otherwise not say which row it came
    // from.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.tool->name, c.name);
    EXPECT_EQ(c.tool->description, c.description);
    // is_async() is asked of the concrete tool type, so the cast has to succeed first; the fatal
    // check guards the dereference after it.
    auto structured = std::dynamic_pointer_cast<lc::StructuredTool>(c.tool);
    ASSERT_TRUE(structured);
    EXPECT_TRUE(structured->is_async()) << "runs on the loop, never beside the workflow on a worker";
    const rt::Map schema = c.tool->args_schema.json_schema();
    // Collected in declaration order and used twice below, for the field names and for the
    // required list, so the order of the parameters is part of the check.
    std::vector<std::string> names;
    for (const auto& [name, type] : c.parameters) {
      names.push_back(name);
      EXPECT_EQ(schema.at("properties").get(name).get("type"), rt::Value(type)) << name;
    }
    EXPECT_EQ(c.tool->args_schema.field_names(), names);
    // No parameter is optional: the schema must require each one, in the order it is declared.
    rt::List required;
    for (const std::string& name : names) required.push_back(name);
    EXPECT_EQ(schema.at("required"), rt::Value(required));
  }
}

TEST_F(ApprovalDemoData, QueriesOfTheThreeSteps) {
  EXPECT_EQ(
      demo::_candidate_inbox_query(jane()),
      "Check the candidate inbox for jane.doe@example.com using check_candidate_inbox and summarise key "
      "information they provided.");
  EXPECT_EQ(
      demo::_validate_candidate_query(sam()),
      "Validate Sam Lee for the Senior Backend Engineer role using validate_candidate with a final score of "
      "68. Highlight the main strengths noted during interviews.");
  const std::string offer =
      "You must notify the candidate of the offer. Call send_candidate_email to send an offer confirmation "
      "to "
      "jane.doe@example.com with subject 'Offer Confirmation \u2014 Senior Backend Engineer'. Do not call "
      "validate_candidate again; the decision has already been recorded.";
  const std::string pending =
      "The decision is still pending. Call send_candidate_email to provide an update to jane.doe@example.com "
      "with "
      "subject 'Interview Update \u2014 Senior Backend Engineer'. Do not attempt to re-run "
      "validate_candidate; "
      "simply let the candidate know the decision is pending.";
  const std::string rejection =
      "The candidate has been declined. Call send_candidate_email to send a polite rejection email to "
      "jane.doe@example.com with subject 'Application Update \u2014 Senior Backend Engineer'. Do not call "
      "validate_candidate again during this follow-up.";
  // The query is held by reference, so the three texts above have to outlive the rows; as locals
  // of this test they do.
  struct Case {
    std::optional<std::string> status;
    const std::string& query;
  };
  // The status is matched exactly. "approved" gives the offer, while no status, "timeout" and
  // "skipped" give the pending update. Other text falls through to the rejection, and that
  // includes "pending" and the capitalised "Approved", so a caller must pass normalised words.
  for (const Case& c : std::vector<Case>{{std::string("approved"), offer},
                                         {std::nullopt, pending},
                                         {std::string("timeout"), pending},
                                         {std::string("skipped"), pending},
                                         {std::string("rejected"), rejection},
                                         {std::string("pending"), rejection},
                                         {std::string("Approved"), rejection}})
    EXPECT_EQ(demo::_candidate_email_query(jane(), c.status), c.query) << c.status.value_or("(none)");

  // The subjects fall back to their defaults; the other fields are required.
  const rt::Value bare = rt::Value::map({{"email", "x@example.com"}});
  // The closing quote right after the subject matters: it proves that the default stops there,
  // without the dash and role that a profile's own subject carries. It also shows that the e-mail
  // query needs nothing but the address.
  EXPECT_NE(
      demo::_candidate_email_query(bare, std::string("approved")).find("with subject 'Offer Confirmation'"),
      std::string::npos);
  EXPECT_NE(demo::_candidate_email_query(bare, std::nullopt).find("with subject 'Interview Update'"),
            std::string::npos);
  EXPECT_NE(
      demo::_candidate_email_query(bare, std::string("rejected")).find("with subject 'Application Update'"),
      std::string::npos);
  // Here a missing field is an error rather than a default: the first profile has no name, role or
  // score, the second no address.
  EXPECT_THROW(demo::_validate_candidate_query(bare), rt::KeyError);
  EXPECT_THROW(demo::_candidate_inbox_query(rt::Value::map({{"name", "X"}})), rt::KeyError);
}

// What the model is sent shows how the agent is built: offline under the demo's model name with the
// stand-in key, the instruction, the three tools in order; the inbox tool runs without approval.
TEST_F(ApprovalDemoData, TheAgentAsTheModelSeesItAndItsUngatedInboxTool) {
  // One scripted tool call and one closing text: the run can reach the second reply without any
  // decision, because nobody here would give one.
  model->push(ScriptedReply::tool_call("call_inbox", "check_candidate_inbox",
                                       R"({"candidate_email": "sam.lee@example.com"})"));
  model->push(ScriptedReply::text("Sam wrote back."));
  int announced = 0;
  rt::Map result;
  rt::run(rt::testing::owned([&]() -> rt::Awaitable<void> {
    auto agent = demo::_build_demo_agent(offline());
    // Registered before the run, so a request for approval would be counted. If the inbox tool
    // became gated, the count checked below would no longer be 0.
    agent->register_hitl_notifier([&](const ornil_agents::agent::hitl::ApprovalRequestPtr&) { ++announced; });
    rt::Map no_options;
    // Stored outside the coroutine so that the checks can follow once the loop has ended.
    result = co_await agent->arun("Check Sam's inbox", std::move(no_options));
  }));
  EXPECT_EQ(result.get("output"), rt::Value("Sam wrote back."));
  EXPECT_EQ(announced, 0);
  EXPECT_EQ(tool_results_seen(),
            std::vector<std::string>{
                "Hello recruiter, I appreciate the opportunity. Please let me know if you need "
                "any additional information from my end."});

  const auto requests = model->requests();
  // One request for the question and one carrying the tool's result. Fatal, because the checks
  // below read the first.
  ASSERT_EQ(requests.size(), 2u);
  const rt::Value& body = requests[0].body;
  EXPECT_EQ(body.get("model"), rt::Value("gpt-4.1"));
  EXPECT_EQ(requests[0].headers.get("Authorization"), "Bearer offline-example-key");
  const rt::Value system = body.get("messages").as_list().at(0);
  EXPECT_EQ(system.get("role"), rt::Value("system"));
  // Searched for rather than compared, so the system message may hold more than the demo's
  // instruction.
  EXPECT_NE(system.get("content").str().find(demo::DEMO_AGENT_INSTRUCTION), std::string::npos);
  // Gathered in the order sent, because the comparison below fixes the order of the tools as well
  // as their names.
  std::vector<std::string> tools;
  for (const rt::Value& tool : body.get("tools").as_list())
    tools.push_back(tool.get("function").get("name").str());
  EXPECT_EQ(tools, (std::vector<std::string>{"check_candidate_inbox", "validate_candidate",
                                             "send_candidate_email"}));
}

}  // namespace
