// Removes personal and secret data from free text before it leaves the process: identity
// numbers, mobile numbers, e-mail addresses, key=value secrets, HTTP credentials and cookies,
// signed tokens, private keys and long numbers. JSON escapes that spell a word are read as it.
// Used by the log, the engine's error-output reader and the problem report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace nuvak {

// What `redact` returns when the rules cannot be applied to a text: nothing of it is kept.
inline constexpr std::string_view kRedactedUnparseable = "[REDACTED-UNPARSEABLE]";

// Applies every rule, in order, to a copy of `text`. Never fails: invalid UTF-8 is replaced by
// U+FFFD first, and a text the rules cannot process comes back as kRedactedUnparseable.
std::string redact(std::string_view text);

// Rewrites a JSON value in place, aware of keys, for documents whose members are named by their
// sender (the problem report's client state): every string, at any depth, is redacted; below a
// key that looks secret (one holding a key word of the key=value rule, "credential",
// "authorization" or "cookie", in any case, naming a key: "masterKey", "private_key", or a
// password by its short name: "pw", "hbysPw") every non-empty text and every number becomes
// "[REDACTED-SECRET]". The keys go through the rules too ("12345678901" becomes "[REDACTED-TC]",
// " (2)" added where two would meet). Booleans, null and the structure stay.
void redact_json_with_keys(json& value);

namespace detail {

// `redact` with every text taken through the rules' patterns. `redact` applies the same rules
// over bytes where it can; this is what its output is checked against.
std::string redact_by_patterns(std::string_view text);

// The ways `redact` can read a text's bytes on this machine, the one it uses unless told first.
std::vector<std::string_view> scan_variants();

// Makes `redact` read texts the given way (one of scan_variants()) in every thread from now on;
// false, and nothing changed, for a name that is not one of them. For tests.
bool use_scan(std::string_view name);

}  // namespace detail

}  // namespace nuvak
