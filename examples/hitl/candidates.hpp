// The approval demo's data: two fictitious candidates, the three tools the recruitment agent
// works with, and the queries the workflow sends it.
//
// A candidate profile is a mapping (text, whole numbers): "email", "name", "role", "score",
// "recommendation", "inbox", "notes" and the three e-mail subjects; send_candidate_email adds
// "last_email_subject" and "last_email_body". The three tables below share the very same profile
// maps, so what a tool writes into one is seen through all of them. They are built once per
// process from the values in candidates.cpp and never reset. Everything here runs on the demo's
// loop thread: the tools are coroutines, so the one writer never races the workflow's reads.
#pragma once

#include <optional>
#include <string>

#include "platform/chat/base_tool.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::hitl_demo {

// E-mail address (lower case) to profile, Jane Doe first, then Sam Lee.
extern ornil::rt::Map CANDIDATE_PROFILES;
// The profiles in processing order: Jane Doe, then Sam Lee.
extern ornil::rt::List CANDIDATE_SEQUENCE;
// Each profile's name in lower case to the profile.
extern ornil::rt::Map NAME_INDEX;

// check_candidate_inbox(candidate_email: text): the profile's latest message, found by the
// address in lower case; for an unknown address a stand-in message naming it as given.
ornil::lc::ToolPtr check_candidate_inbox();
// validate_candidate(candidate_name: text, role: text, score: whole number): the assessment with
// the profile's own name, score, notes and ATS recommendation (the role as given); for an
// unknown name the manual-review text with the values as given. Changes nothing.
ornil::lc::ToolPtr validate_candidate();
// send_candidate_email(candidate_email, subject, body: text): records subject and body on the
// candidate's profile (none for an unknown address) and answers "Email sent to <address> with
// subject '<subject>'". No e-mail leaves the process.
ornil::lc::ToolPtr send_candidate_email();

// The queries of a candidate's three steps. Each reads "email", "name", "role" or "score" from the
// profile without a default (KeyError when absent); the e-mail subjects fall back to defaults.
std::string _candidate_inbox_query(const ornil::rt::Value& profile);
std::string _validate_candidate_query(const ornil::rt::Value& profile);
// By the normalised validation decision: "approved" asks for the offer; none, "timeout" and
// "skipped" for a pending-decision update; anything else ("rejected") for a polite rejection.
std::string _candidate_email_query(const ornil::rt::Value& profile,
                                   const std::optional<std::string>& validation_status);

}  // namespace ornil_agents::examples::hitl_demo
