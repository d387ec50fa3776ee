// What an approval request shows of a call's arguments: an operator reads the preview, and so do
// notifiers and logs downstream, so secrets in it are hidden while names, addresses and numbers stay.
#pragma once

#include <string_view>

#include "runtime/value/value.hpp"

namespace ornil_agents::agent::hitl {

// True when one of the key's name parts (split at "_", "-" and case changes, any case) is key,
// apikey, token, secret, password, passwd, credential(s), authorization or cookie: "api_key",
// "apiKey", "X-Auth-Token", "client_secret", "Cookie"; not "keyword" or "monkey".
bool is_secret_key(std::string_view key);

// A copy of `arguments` (containers new, the arguments untouched) in which a value under a secret
// key becomes "***" at any depth and each text has its bearer tokens and API keys masked. The
// arguments must be free of cycles.
ornil::rt::Value redacted_for_preview(const ornil::rt::Value& arguments);

}  // namespace ornil_agents::agent::hitl
