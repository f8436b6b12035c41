// GUIDs in their braced upper-case text form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#ifndef VLQZ_BASE_GUID_H_
#define VLQZ_BASE_GUID_H_

#include <optional>
#include <string>
#include <string_view>

namespace vlqz {

// The nil GUID: "no message", "no stored query", "no callback".
inline constexpr char kNilGuid[] = "{00000000-0000-0000-0000-000000000000}";

// A new random (version 4) GUID from the system's cryptographic generator,
// fit for secrets. Throws vlqz::Error when the system has no randomness to
// give.
std::string NewGuid();

// A new version 4 GUID for identifiers that are no secret (a request's
// module id in the log): unique, not unpredictable. A per-thread generator
// seeded from the system's randomness makes it cheap enough for every
// request; NewGuid() costs a lock and several system calls.
std::string NewIdentifierGuid();

// The braced upper-case form of a GUID written with or without braces, in
// either letter case; nullopt when the text is not a GUID.
std::optional<std::string> NormalizeGuid(std::string_view text);

// True when the text is exactly a braced GUID (either letter case).
bool IsBracedGuid(std::string_view text);

}  // namespace vlqz

#endif  // VLQZ_BASE_GUID_H_
