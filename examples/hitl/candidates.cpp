/*
 * Keeps a recruitment demo's candidates in memory, together with the tools an agent calls on them
 * and the query texts that steer it to those tools. The profiles are built at start-up and can be
 * reached by address, by position or by name. A query takes its names, addresses and subjects from
 * a profile, and the tool it asks for uses the address or name to find that profile again. The
 * inbox and validation tools only read; the e-mail tool writes into the profile. The e-mail query
 * also depends on the validation outcome, so that step has to come first.
 */
#include "examples/hitl/candidates.hpp"

#include <utility>

#include "platform/chat/structured_tool.hpp"
#include "platform/chat/tool_schema.hpp"
#include "runtime/text/unicode.hpp"

namespace ornil_agents::examples::hitl_demo {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

// Table keys must be lower case, because find_profile lowers only the key it is given. Each
// address appears twice, as key and as "email", and the two must agree: queries hand out the
// field, and the tools look it up as a key.
rt::Map profiles() {
  // The fields in their order; the two candidates differ in score, recommendation, inbox and notes.
  auto profile = [](std::string email, std::string name, int score, std::string recommendation,
                    std::string inbox, std::string notes) {
    return rt::Value::map({{"email", std::move(email)},
                           {"name", std::move(name)},
                           {"role", "Senior Backend Engineer"},
                           {"score", score},
                           {"recommendation", std::move(recommendation)},
                           {"inbox", std::move(inbox)},
                           {"notes", std::move(notes)},
                           {"offer_subject", "Offer Confirmation — Senior Backend Engineer"},
                           {"pending_subject", "Interview Update — Senior Backend Engineer"},
                           {"rejection_subject", "Application Update — Senior Backend Engineer"}});
  };
  rt::Map table;
  table.set("jane.doe@example.com",
            profile("jane.doe@example.com", "Jane Doe", 87, "approved",
                    "Hi team, thanks for the update! I'm excited about the opportunity and available for a "
                    "call next week.",
                    "Strong performance in system design and coding exercises."));
  table.set("sam.lee@example.com",
            profile("sam.lee@example.com", "Sam Lee", 68, "rejected",
                    "Hello recruiter, I appreciate the opportunity. Please let me know if you need any "
                    "additional information from my end.",
                    "Great collaboration skills but struggled with distributed systems questions."));
  return table;
}

rt::List sequence_of(const rt::Map& table) {
  rt::List sequence;
  for (const auto& [email, profile] : table) sequence.push_back(profile);
  return sequence;
}

// Names must differ once lowered, since two alike would compete for one key; "Jane Doe" is filed
// under "jane doe".
rt::Map name_index_of(const rt::List& sequence) {
  rt::Map index;
  for (const rt::Value& profile : sequence)
    index.set(rt::unicode::to_lower(profile.at("name").as_text()), profile);
  return index;
}

// Serves the address table and the name table alike, giving null when nothing matches. Case is
// ignored but spaces are not trimmed: "SAM LEE" finds "sam lee", while "Sam Lee " finds nothing.
const rt::Value* find_profile(const rt::Map& table, const std::string& key) {
  return table.find(rt::unicode::to_lower(key));
}

lc::ToolSchema schema(std::string name, std::initializer_list<std::pair<std::string, lc::ArgType>> fields) {
  lc::ToolSchema::Builder builder(std::move(name));
  for (const auto& [field, type] : fields) builder.field(field, type, true);
  return builder.build();
}

}  // namespace

// These three must stay in this order: objects in one source file are initialised in order of
// definition, and each of the later two is computed from the one before it.
rt::Map CANDIDATE_PROFILES = profiles();
rt::List CANDIDATE_SEQUENCE = sequence_of(CANDIDATE_PROFILES);
rt::Map NAME_INDEX = name_index_of(CANDIDATE_SEQUENCE);

lc::ToolPtr check_candidate_inbox() {
  return lc::StructuredTool::from_function(
      "check_candidate_inbox", "Retrieve the latest email from a candidate (safe tool).",
      schema("check_candidate_inbox", {{"candidate_email", lc::arg_string()}}),
      [](rt::Map args) -> rt::Awaitable<rt::Value> {
        const std::string email = args.at("candidate_email").as_text();
        if (const rt::Value* profile = find_profile(CANDIDATE_PROFILES, email)) {
          const rt::Value inbox = profile->get("inbox");
          // A profile whose inbox is not text falls through to the same general message as an
          // unknown address.
          if (inbox.is_text()) co_return inbox;
        }
        co_return rt::Value("Email from " + email +
                            ": Thank you for the update. Looking forward to next steps.");
      });
}

lc::ToolPtr validate_candidate() {
  return lc::StructuredTool::from_function(
      "validate_candidate", "Record the candidate decision in the applicant tracking system.",
      schema(
          "validate_candidate",
          {{"candidate_name", lc::arg_string()}, {"role", lc::arg_string()}, {"score", lc::arg_integer()}}),
      [](rt::Map args) -> rt::Awaitable<rt::Value> {
        const std::string name = args.at("candidate_name").as_text();
        const std::string role = args.at("role").as_text();
        const rt::Value score = args.at("score");
        // Looks in the name table, so an e-mail address passed as the name ends in the
        // manual-review text.
        const rt::Value* profile = find_profile(NAME_INDEX, name);
        if (!profile)
          co_return rt::Value("Candidate " + name + " evaluated for " + role + ". Final assessment score: " +
                              score.str() + ". Recommendation data not found; manual review required.");
        const rt::Value recommendation = profile->get("recommendation", "pending");
        const std::string summary = profile->get("notes", "No additional notes provided.").str();
        // The profile's score wins over the argument: a call for Jane Doe with score 90 still
        // reports 87. The argument counts only if the profile has no score.
        const std::string actual_score = profile->get("score", score).str();
        // Matches the exact lower-case words; a missing recommendation has become "pending" above
        // and takes the last branch. For Sam Lee, "rejected" gives "ATS recommendation: do not
        // proceed".
        const std::string status =
            recommendation == rt::Value("approved")   ? "ATS recommendation: move forward"
            : recommendation == rt::Value("rejected") ? "ATS recommendation: do not proceed"
                                                      : "ATS recommendation: pending hiring committee review";
        co_return rt::Value("Candidate " + profile->at("name").str() + " evaluated for " + role +
                            ". Final assessment score: " + actual_score + ". " + summary + " " + status +
                            ".");
      });
}

lc::ToolPtr send_candidate_email() {
  return lc::StructuredTool::from_function(
      "send_candidate_email", "Send an email update to the candidate.",
      schema(
          "send_candidate_email",
          {{"candidate_email", lc::arg_string()}, {"subject", lc::arg_string()}, {"body", lc::arg_string()}}),
      [](rt::Map args) -> rt::Awaitable<rt::Value> {
        const std::string email = args.at("candidate_email").as_text();
        const rt::Value subject = args.at("subject");
        if (const rt::Value* profile = find_profile(CANDIDATE_PROFILES, email)) {
          // Writes into the shared profile map itself, so the change shows through the other
          // tables too; a second e-mail replaces the first one's subject and body.
          profile->as_map().set("last_email_subject", subject);
          profile->as_map().set("last_email_body", args.at("body"));
        }
        // The answer is the same whether or not a profile was found, so the agent cannot tell an
        // unknown address from it.
        co_return rt::Value("Email sent to " + email + " with subject '" + subject.as_text() + "'");
      });
}

std::string _candidate_inbox_query(const rt::Value& profile) {
  return "Check the candidate inbox for " + profile.at("email").str() +
         " using check_candidate_inbox and summarise key information they provided.";
}

std::string _validate_candidate_query(const rt::Value& profile) {
  return "Validate " + profile.at("name").str() + " for the " + profile.at("role").str() +
         " role using validate_candidate with a final score of " + profile.at("score").str() +
         ". Highlight the main strengths noted during interviews.";
}

std::string _candidate_email_query(const rt::Value& profile,
                                   const std::optional<std::string>& validation_status) {
  const std::string email = profile.at("email").str();
  // Comparing an empty optional with text is simply false, so a missing status passes this test
  // and is caught by the next one.
  if (validation_status == "approved") {
    const std::string subject = profile.get("offer_subject", "Offer Confirmation").str();
    return "You must notify the candidate of the offer. Call send_candidate_email to send an offer "
           "confirmation "
           "to " +
           email + " with subject '" + subject +
           "'. Do not call validate_candidate again; the decision has already been recorded.";
  }
  if (!validation_status || validation_status == "timeout" || validation_status == "skipped") {
    const std::string subject = profile.get("pending_subject", "Interview Update").str();
    return "The decision is still pending. Call send_candidate_email to provide an update to " + email +
           " with subject '" + subject +
           "'. Do not attempt to re-run validate_candidate; simply let the candidate know the decision is "
           "pending.";
  }
  // Whatever is left counts as declined, even an unexpected spelling such as "Approved", so
  // callers must normalise the status first.
  const std::string subject = profile.get("rejection_subject", "Application Update").str();
  return "The candidate has been declined. Call send_candidate_email to send a polite rejection email to " +
         email + " with subject '" + subject +
         "'. Do not call validate_candidate again during this follow-up.";
}

}  // namespace ornil_agents::examples::hitl_demo
