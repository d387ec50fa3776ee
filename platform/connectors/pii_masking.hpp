// Personal-data masking on a logger: records written on that logger have e-mail addresses, phone
// numbers, payment card numbers, Indonesian identity (NIK) and tax (NPWP) numbers and
// secret-looking tokens replaced before any handler sees them, in the message, the extra fields
// and the text of the record's error and its causes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvo_core {

// Installs the masking filter on the logger of that name (the root logger when the name is absent
// or empty). Calling it again for the same logger changes nothing. With
// `pii_regex_process_enabled` false the logger is left as it is.
void init_regex_pii_logging_handler(const std::optional<std::string>& logger_name,
                                    bool pii_regex_process_enabled);

// The text with each personal datum replaced by a placeholder: "[EMAIL]", "[PHONE]" (with
// separators or unbroken), "[CARD_NUMBER]" (Luhn-valid, of a card network's first digit),
// "[ID_NUMBER]" (16 digits shaped as a NIK, or following "KTP", "NIK" or "nomor induk"),
// "[TAX_ID]" (an NPWP as 12.345.678.9-012.345), "[SECRET]".
std::string mask_pii(std::string_view text);

// The secret rule alone: bearer tokens and sk-/pk-/rk- keys become "[SECRET]"; e-mail addresses,
// phone and card numbers stay, for texts an operator must read as they are (approval previews).
std::string mask_secrets(std::string_view text);

}  // namespace tarvo_core
