// The connector platform's vocabulary: its connection settings, its apps and each app's endpoint
// names, as the connector client and the connector tools take them.
//
//   connector.execute_endpoint(value(Action::GITHUB), value(GitHubEndpoint::GET_PULL), input);
//   const EndpointTable& github = ActionEndpointMap::MAP.at(Action::GITHUB);
//   github.value_of("GET_PULL");   // "get_pull"
//
// The two settings come from the environment variables of the same names, read once, at their
// first use, and never again: an unset variable is absent (nullopt), one set to "" is empty text. An
// application that loads a .env file does so before the connector tools are first used.
//
// The enumerations are plain enumerations: a member is not its text and is never compared with
// text; value() gives the text the platform takes. Values are not derived from member names.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ornil_agents::tools {

// Refers to the cached setting, which stays in place until reset_tarvo_settings_for_tests; a
// caller that keeps it beyond that needs a copy. Test for a value before dereferencing, since an
// unset variable gives nullopt.
const std::optional<std::string>& TARVO_API_BASE_URL();
const std::optional<std::string>& TARVO_API_KEY();
// Attempts in all, not repeats after a first one.
inline constexpr int TARVO_FETCH_MAX_RETRIES = 3;

// For tests: the next use of either setting reads the environment again.
void reset_tarvo_settings_for_tests();

// One member of an enumeration: the member, its name and its value.
template <class E>
struct EnumEntry {
  // Lets listed_in_order compare an entry with its position; value() and member_name() index
  // straight in and never read it.
  E member;
  // A literal beside the enumerator: renaming the enumerator does not change it, and no check
  // compares the two. EndpointTable::value_of searches by this text.
  std::string_view name;
  std::string_view value;
};

// EnumMembers<E>::entries lists every member of E in declaration order.
template <class E>
struct EnumMembers;

// The enumerator's number is the index, with no search: GET_PULL is number 17 and entry 17 holds
// "get_pull". The argument must be a declared member, because a number cast from elsewhere could
// lie past the table.
template <class E>
constexpr std::string_view value(E member) {
  return EnumMembers<E>::entries[static_cast<std::size_t>(member)].value;
}
// Rests on the same order as value(): for Action::GOOGLE_MAIL it reads entry 3 and gives
// "GOOGLE_MAIL", where value() gives "google_mail".
template <class E>
constexpr std::string_view member_name(E member) {
  return EnumMembers<E>::entries[static_cast<std::size_t>(member)].name;
}

// Whether the table lists the members in declaration order, as value() relies on.
template <class E>
constexpr bool listed_in_order() {
  // With the GOOGLE and GOOGLE_DRIVE entries swapped, this fails at i = 1, where the entry's
  // member is number 2. An array size larger than the list fails too, since a filler entry has
  // member 0. The loop walks entries, not enumerators, so add both together.
  for (std::size_t i = 0; i < EnumMembers<E>::entries.size(); ++i)
    if (EnumMembers<E>::entries[i].member != static_cast<E>(i)) return false;
  return true;
}

// The connector apps.
enum class Action {
  // The enumerators here and in the endpoint enumerations take no explicit numbers: they count
  // from 0, and that number is the table index.
  GITHUB,
  GOOGLE,
  GOOGLE_DRIVE,
  GOOGLE_MAIL,
  // A new app needs an entry in EnumMembers<Action> and, separately, a table in
  // ActionEndpointMap::MAP; no check ties the two together.
  TWITTER,
};
template <>
struct EnumMembers<Action> {
  static constexpr std::array<EnumEntry<Action>, 5> entries{{
      {Action::GITHUB, "GITHUB", "github"},
      {Action::GOOGLE, "GOOGLE", "google"},
      {Action::GOOGLE_DRIVE, "GOOGLE_DRIVE", "google_drive"},
      {Action::GOOGLE_MAIL, "GOOGLE_MAIL", "google_mail"},
      {Action::TWITTER, "TWITTER", "twitter"},
  }};
};

// The endpoints of GitHub. GET_WEEKLY_COMMIT_COUNTS is "get_weekly_commit_count " with its
// trailing blank, passed on as it is.
enum class GitHubEndpoint {
  // The first three enumerators recur in every endpoint enumeration here with the same values, but
  // they are separate types and do not convert into one another.
  INTEGRATIONS,
  // Sent as "integration-exists"; lower-casing the name would give a different endpoint.
  USER_HAS_INTEGRATION,
  // The value has hyphens, "success-authorize-callback", where a value such as "list_issues" has
  // underscores.
  SUCCESS_AUTHORIZE_CALLBACK,
  // The value drops the suffix and is "create_issue"; GET_ISSUE_HANDLER likewise gives
  // "get_issue".
  CREATE_ISSUE_HANDLER,
  GET_ISSUE_HANDLER,
  LIST_ISSUES,
  LIST_ISSUES_COMMENTS,
  SEARCH_ALL_ISSUES,
  // GET turns into "list" in the value, "list_commits". The same holds for collaborators,
  // releases, contributors and languages, but not for GET_PULL or GET_COMMIT_ACTIVITY.
  GET_COMMITS,
  SEARCH_COMMITS,
  GET_COLLABORATORS,
  GET_RELEASES,
  GET_CONTRIBUTORS,
  GET_LANGUAGES,
  SEARCH_CONTRIBUTIONS,
  LIST_PULL_REQUESTS,
  // The value writes the abbreviation out, "search_pull_requests".
  SEARCH_PR,
  GET_PULL,
  GET_ALL_CONTRIBUTOR_COMMIT_ACTIVITIES,
  GET_COMMIT_ACTIVITY,
  // Trimming the value on the way to the platform would send a different endpoint name.
  GET_WEEKLY_COMMIT_COUNTS,
  GET_USER_CONTRIBUTION_STATISTICS,
  LIST_PROJECT_ITEMS,
  // BaseTarvoTool probes with this endpoint before a run, whatever app the tool reads, so a change
  // to its value decides whether tools that keep that probe answer from the platform or from their
  // fallback.
  LIST_PROJECTS,
};
template <>
struct EnumMembers<GitHubEndpoint> {
  // A new enumerator gets its row at the same position here, and the 24 goes up with it. Inserted
  // in the middle, it shifts the later numbers in the enumeration and the table alike, so the
  // lookups still agree.
  static constexpr std::array<EnumEntry<GitHubEndpoint>, 24> entries{{
      {GitHubEndpoint::INTEGRATIONS, "INTEGRATIONS", "integrations"},
      {GitHubEndpoint::USER_HAS_INTEGRATION, "USER_HAS_INTEGRATION", "integration-exists"},
      {GitHubEndpoint::SUCCESS_AUTHORIZE_CALLBACK, "SUCCESS_AUTHORIZE_CALLBACK",
       "success-authorize-callback"},
      {GitHubEndpoint::CREATE_ISSUE_HANDLER, "CREATE_ISSUE_HANDLER", "create_issue"},
      {GitHubEndpoint::GET_ISSUE_HANDLER, "GET_ISSUE_HANDLER", "get_issue"},
      {GitHubEndpoint::LIST_ISSUES, "LIST_ISSUES", "list_issues"},
      {GitHubEndpoint::LIST_ISSUES_COMMENTS, "LIST_ISSUES_COMMENTS", "list_issues_comments"},
      {GitHubEndpoint::SEARCH_ALL_ISSUES, "SEARCH_ALL_ISSUES", "search_issues"},
      {GitHubEndpoint::GET_COMMITS, "GET_COMMITS", "list_commits"},
      {GitHubEndpoint::SEARCH_COMMITS, "SEARCH_COMMITS", "search_commits"},
      {GitHubEndpoint::GET_COLLABORATORS, "GET_COLLABORATORS", "list_collaborators"},
      {GitHubEndpoint::GET_RELEASES, "GET_RELEASES", "list_releases"},
      {GitHubEndpoint::GET_CONTRIBUTORS, "GET_CONTRIBUTORS", "list_contributors"},
      {GitHubEndpoint::GET_LANGUAGES, "GET_LANGUAGES", "list_languages"},
      {GitHubEndpoint::SEARCH_CONTRIBUTIONS, "SEARCH_CONTRIBUTIONS", "search_contributions"},
      {GitHubEndpoint::LIST_PULL_REQUESTS, "LIST_PULL_REQUESTS", "list_pull_requests"},
      {GitHubEndpoint::SEARCH_PR, "SEARCH_PR", "search_pull_requests"},
      {GitHubEndpoint::GET_PULL, "GET_PULL", "get_pull"},
      {GitHubEndpoint::GET_ALL_CONTRIBUTOR_COMMIT_ACTIVITIES, "GET_ALL_CONTRIBUTOR_COMMIT_ACTIVITIES",
       "get_all_contributor_commit_activities"},
      {GitHubEndpoint::GET_COMMIT_ACTIVITY, "GET_COMMIT_ACTIVITY", "get_the_last_year_of_commit_activity"},
      {GitHubEndpoint::GET_WEEKLY_COMMIT_COUNTS, "GET_WEEKLY_COMMIT_COUNTS", "get_weekly_commit_count "},
      {GitHubEndpoint::GET_USER_CONTRIBUTION_STATISTICS, "GET_USER_CONTRIBUTION_STATISTICS",
       "get_user_contribution_statistics"},
      {GitHubEndpoint::LIST_PROJECT_ITEMS, "LIST_PROJECT_ITEMS", "list_project_items"},
      {GitHubEndpoint::LIST_PROJECTS, "LIST_PROJECTS", "list_projects"},
  }};
};

// The endpoints of Google Drive.
enum class GoogleDriveEndpoint {
  INTEGRATIONS,
  USER_HAS_INTEGRATION,
  SUCCESS_AUTHORIZE_CALLBACK,
  SEARCH_FILES,
  GET_FILE,
  CREATE_FILE,
  CREATE_FOLDER,
  UPDATE_FILE,
  UPDATE_FOLDER,
  COPY_FILE,
  DELETE_FILE,
  SUMMARIZE_FOLDER_FILES_BY_TYPE,
  SUMMARIZE_TOTAL_FILES_BY_TYPE,
  // The value says more than the name: "list_recent_files_from_yesterday".
  RECENT_FILES,
  CREATE_PERMISSION,
  LIST_PERMISSIONS,
  GET_PERMISSION,
  UPDATE_PERMISSION,
  DELETE_PERMISSION,
  DOWNLOAD_FILE,
};
template <>
struct EnumMembers<GoogleDriveEndpoint> {
  // The order check catches a row out of place, but not a mistyped name or value in a row that is
  // in place; those two texts have to be compared by eye.
  static constexpr std::array<EnumEntry<GoogleDriveEndpoint>, 20> entries{{
      {GoogleDriveEndpoint::INTEGRATIONS, "INTEGRATIONS", "integrations"},
      {GoogleDriveEndpoint::USER_HAS_INTEGRATION, "USER_HAS_INTEGRATION", "integration-exists"},
      {GoogleDriveEndpoint::SUCCESS_AUTHORIZE_CALLBACK, "SUCCESS_AUTHORIZE_CALLBACK",
       "success-authorize-callback"},
      {GoogleDriveEndpoint::SEARCH_FILES, "SEARCH_FILES", "search_files"},
      {GoogleDriveEndpoint::GET_FILE, "GET_FILE", "get_file"},
      {GoogleDriveEndpoint::CREATE_FILE, "CREATE_FILE", "create_file"},
      {GoogleDriveEndpoint::CREATE_FOLDER, "CREATE_FOLDER", "create_folder"},
      {GoogleDriveEndpoint::UPDATE_FILE, "UPDATE_FILE", "update_file"},
      {GoogleDriveEndpoint::UPDATE_FOLDER, "UPDATE_FOLDER", "update_folder"},
      {GoogleDriveEndpoint::COPY_FILE, "COPY_FILE", "copy_file"},
      {GoogleDriveEndpoint::DELETE_FILE, "DELETE_FILE", "delete_file"},
      {GoogleDriveEndpoint::SUMMARIZE_FOLDER_FILES_BY_TYPE, "SUMMARIZE_FOLDER_FILES_BY_TYPE",
       "summarize_folder_files_by_type"},
      {GoogleDriveEndpoint::SUMMARIZE_TOTAL_FILES_BY_TYPE, "SUMMARIZE_TOTAL_FILES_BY_TYPE",
       "summarize_total_files_by_type"},
      {GoogleDriveEndpoint::RECENT_FILES, "RECENT_FILES", "list_recent_files_from_yesterday"},
      {GoogleDriveEndpoint::CREATE_PERMISSION, "CREATE_PERMISSION", "create_permission"},
      {GoogleDriveEndpoint::LIST_PERMISSIONS, "LIST_PERMISSIONS", "list_permissions"},
      {GoogleDriveEndpoint::GET_PERMISSION, "GET_PERMISSION", "get_permission"},
      {GoogleDriveEndpoint::UPDATE_PERMISSION, "UPDATE_PERMISSION", "update_permission"},
      {GoogleDriveEndpoint::DELETE_PERMISSION, "DELETE_PERMISSION", "delete_permission"},
      {GoogleDriveEndpoint::DOWNLOAD_FILE, "DOWNLOAD_FILE", "download_file"},
  }};
};

// The endpoints of Google Docs.
enum class GoogleDocsEndpoint {
  // ActionEndpointMap has no table for this enumeration, so value() works on its members, while a
  // lookup by name as text first needs a table made with EndpointTable::of.
  INTEGRATIONS,
  USER_HAS_INTEGRATION,
  SUCCESS_AUTHORIZE_CALLBACK,
  GET_DOCUMENT,
  LIST_DOCUMENTS,
  CREATE_DOCUMENT,
  UPDATE_DOCUMENT,
  COPY_CONTENT,
  UPDATE_DOCUMENT_MARKDOWN,
  LIST_COMMENTS,
  SUMMARIZE_COMMENTS,
};
template <>
struct EnumMembers<GoogleDocsEndpoint> {
  static constexpr std::array<EnumEntry<GoogleDocsEndpoint>, 11> entries{{
      {GoogleDocsEndpoint::INTEGRATIONS, "INTEGRATIONS", "integrations"},
      {GoogleDocsEndpoint::USER_HAS_INTEGRATION, "USER_HAS_INTEGRATION", "integration-exists"},
      {GoogleDocsEndpoint::SUCCESS_AUTHORIZE_CALLBACK, "SUCCESS_AUTHORIZE_CALLBACK",
       "success-authorize-callback"},
      {GoogleDocsEndpoint::GET_DOCUMENT, "GET_DOCUMENT", "get_document"},
      {GoogleDocsEndpoint::LIST_DOCUMENTS, "LIST_DOCUMENTS", "list_documents"},
      {GoogleDocsEndpoint::CREATE_DOCUMENT, "CREATE_DOCUMENT", "create_document"},
      {GoogleDocsEndpoint::UPDATE_DOCUMENT, "UPDATE_DOCUMENT", "update_document"},
      {GoogleDocsEndpoint::COPY_CONTENT, "COPY_CONTENT", "copy_content"},
      {GoogleDocsEndpoint::UPDATE_DOCUMENT_MARKDOWN, "UPDATE_DOCUMENT_MARKDOWN", "update_document_markdown"},
      {GoogleDocsEndpoint::LIST_COMMENTS, "LIST_COMMENTS", "list_comments"},
      {GoogleDocsEndpoint::SUMMARIZE_COMMENTS, "SUMMARIZE_COMMENTS", "summarize_comments"},
  }};
};

// The endpoints of the Google account.
enum class GoogleEndpoint {
  INTEGRATIONS,
  USER_HAS_INTEGRATION,
  SUCCESS_AUTHORIZE_CALLBACK,
  // GoogleMailEndpoint has a USERINFO with the same value, so once both are turned into text only
  // the app passed along tells them apart.
  USERINFO,
};
template <>
struct EnumMembers<GoogleEndpoint> {
  static constexpr std::array<EnumEntry<GoogleEndpoint>, 4> entries{{
      {GoogleEndpoint::INTEGRATIONS, "INTEGRATIONS", "integrations"},
      {GoogleEndpoint::USER_HAS_INTEGRATION, "USER_HAS_INTEGRATION", "integration-exists"},
      {GoogleEndpoint::SUCCESS_AUTHORIZE_CALLBACK, "SUCCESS_AUTHORIZE_CALLBACK",
       "success-authorize-callback"},
      {GoogleEndpoint::USERINFO, "USERINFO", "userinfo"},
  }};
};

// The endpoints of Twitter.
enum class TwitterEndpoint {
  INTEGRATIONS,
  USER_HAS_INTEGRATION,
  SUCCESS_AUTHORIZE_CALLBACK,
  // Sent as "tweet_search", while the three enumerators after it keep their lower-cased names.
  SEARCH,
  GET_TWEETS,
  GET_THREAD,
  GET_USERS,
};
template <>
struct EnumMembers<TwitterEndpoint> {
  static constexpr std::array<EnumEntry<TwitterEndpoint>, 7> entries{{
      {TwitterEndpoint::INTEGRATIONS, "INTEGRATIONS", "integrations"},
      {TwitterEndpoint::USER_HAS_INTEGRATION, "USER_HAS_INTEGRATION", "integration-exists"},
      {TwitterEndpoint::SUCCESS_AUTHORIZE_CALLBACK, "SUCCESS_AUTHORIZE_CALLBACK",
       "success-authorize-callback"},
      {TwitterEndpoint::SEARCH, "SEARCH", "tweet_search"},
      {TwitterEndpoint::GET_TWEETS, "GET_TWEETS", "get_tweets"},
      {TwitterEndpoint::GET_THREAD, "GET_THREAD", "get_thread"},
      {TwitterEndpoint::GET_USERS, "GET_USERS", "get_users"},
  }};
};

// The endpoints of Gmail.
enum class GoogleMailEndpoint {
  INTEGRATIONS,
  USER_HAS_INTEGRATION,
  SUCCESS_AUTHORIZE_CALLBACK,
  // From here to the end of this enumeration each value is the name in lower case, which does not
  // hold for GitHubEndpoint; look values up and do not build them from names.
  CREATE_DRAFT,
  LIST_DRAFTS,
  SEND_DRAFT,
  GET_DRAFT,
  MODIFY_DRAFT,
  LIST_LABELS,
  LABEL_STATS,
  GET_LABEL_DETAILS,
  CREATE_LABELS,
  MODIFY_LABELS,
  DELETE_LABELS,
  SEND_EMAIL,
  LIST_EMAILS,
  GET_EMAIL_DETAILS,
  MODIFY_EMAIL,
  DELETE_EMAIL,
  TRASH_EMAIL,
  UNTRASH_EMAIL,
  LIST_THREADS,
  THREAD_DETAILS,
  MODIFY_THREAD,
  GET_AUTO_REPLY,
  SET_AUTO_REPLY,
  GET_ATTACHMENT,
  // Number 27 here but number 3 in GoogleEndpoint: a number means nothing without its enumeration,
  // so do not cast between them.
  USERINFO,
};
template <>
struct EnumMembers<GoogleMailEndpoint> {
  static constexpr std::array<EnumEntry<GoogleMailEndpoint>, 28> entries{{
      {GoogleMailEndpoint::INTEGRATIONS, "INTEGRATIONS", "integrations"},
      {GoogleMailEndpoint::USER_HAS_INTEGRATION, "USER_HAS_INTEGRATION", "integration-exists"},
      {GoogleMailEndpoint::SUCCESS_AUTHORIZE_CALLBACK, "SUCCESS_AUTHORIZE_CALLBACK",
       "success-authorize-callback"},
      {GoogleMailEndpoint::CREATE_DRAFT, "CREATE_DRAFT", "create_draft"},
      {GoogleMailEndpoint::LIST_DRAFTS, "LIST_DRAFTS", "list_drafts"},
      {GoogleMailEndpoint::SEND_DRAFT, "SEND_DRAFT", "send_draft"},
      {GoogleMailEndpoint::GET_DRAFT, "GET_DRAFT", "get_draft"},
      {GoogleMailEndpoint::MODIFY_DRAFT, "MODIFY_DRAFT", "modify_draft"},
      {GoogleMailEndpoint::LIST_LABELS, "LIST_LABELS", "list_labels"},
      {GoogleMailEndpoint::LABEL_STATS, "LABEL_STATS", "label_stats"},
      {GoogleMailEndpoint::GET_LABEL_DETAILS, "GET_LABEL_DETAILS", "get_label_details"},
      {GoogleMailEndpoint::CREATE_LABELS, "CREATE_LABELS", "create_labels"},
      {GoogleMailEndpoint::MODIFY_LABELS, "MODIFY_LABELS", "modify_labels"},
      {GoogleMailEndpoint::DELETE_LABELS, "DELETE_LABELS", "delete_labels"},
      {GoogleMailEndpoint::SEND_EMAIL, "SEND_EMAIL", "send_email"},
      {GoogleMailEndpoint::LIST_EMAILS, "LIST_EMAILS", "list_emails"},
      {GoogleMailEndpoint::GET_EMAIL_DETAILS, "GET_EMAIL_DETAILS", "get_email_details"},
      {GoogleMailEndpoint::MODIFY_EMAIL, "MODIFY_EMAIL", "modify_email"},
      {GoogleMailEndpoint::DELETE_EMAIL, "DELETE_EMAIL", "delete_email"},
      {GoogleMailEndpoint::TRASH_EMAIL, "TRASH_EMAIL", "trash_email"},
      {GoogleMailEndpoint::UNTRASH_EMAIL, "UNTRASH_EMAIL", "untrash_email"},
      {GoogleMailEndpoint::LIST_THREADS, "LIST_THREADS", "list_threads"},
      {GoogleMailEndpoint::THREAD_DETAILS, "THREAD_DETAILS", "thread_details"},
      {GoogleMailEndpoint::MODIFY_THREAD, "MODIFY_THREAD", "modify_thread"},
      {GoogleMailEndpoint::GET_AUTO_REPLY, "GET_AUTO_REPLY", "get_auto_reply"},
      {GoogleMailEndpoint::SET_AUTO_REPLY, "SET_AUTO_REPLY", "set_auto_reply"},
      {GoogleMailEndpoint::GET_ATTACHMENT, "GET_ATTACHMENT", "get_attachment"},
      {GoogleMailEndpoint::USERINFO, "USERINFO", "userinfo"},
  }};
};

// Evaluated while compiling, so a misplaced entry stops the build of any file that includes this
// header. A new enumeration needs its own line here, because value() does not check the order
// itself.
static_assert(listed_in_order<Action>());
static_assert(listed_in_order<GitHubEndpoint>());
static_assert(listed_in_order<GoogleDriveEndpoint>());
static_assert(listed_in_order<GoogleDocsEndpoint>());
static_assert(listed_in_order<GoogleEndpoint>());
static_assert(listed_in_order<TwitterEndpoint>());
static_assert(listed_in_order<GoogleMailEndpoint>());

// An endpoint enumeration as one value: its name and its members' names and values in order.
class EndpointTable {
 public:
  // Turns an enumeration known at compile time into an ordinary object, so that tables of
  // different enumerations fit in one std::map. enum_name is stored as given and not compared with
  // E, so the caller must pair the two correctly.
  template <class E>
  static EndpointTable of(std::string_view enum_name) {
    EndpointTable table(enum_name);
    // The entry's member is left out because its type differs for each E; the two views point at
    // string literals and stay valid after the copy.
    for (const auto& entry : EnumMembers<E>::entries) table.members_.push_back({entry.name, entry.value});
    return table;
  }

  std::string_view name() const noexcept { return name_; }
  std::size_t size() const noexcept { return members_.size(); }
  // The value of the member of that name; nullopt when the enumeration has none.
  std::optional<std::string_view> value_of(std::string_view member_name) const;

 private:
  struct Member {
    std::string_view name;
    std::string_view value;
  };
  // Private, so outside code gets a new table through of(), which fills in the members before
  // handing it out.
  explicit EndpointTable(std::string_view name) : name_(name) {}

  // A view and not a copy: the text passed to of() must outlive the table, as the literals in
  // constants.cpp do.
  std::string_view name_;
  // Kept in declaration order; value_of scans from the front and returns the first match, so a
  // lookup takes time in proportion to the table's length.
  std::vector<Member> members_;
};

// Each app's endpoint enumeration. GoogleDocsEndpoint has no app here.
struct ActionEndpointMap {
  // Being const, it offers no operator[]: use at(), which throws std::out_of_range for an Action
  // without a table, or find().
  static const std::map<Action, EndpointTable> MAP;
};

}  // namespace ornil_agents::tools
