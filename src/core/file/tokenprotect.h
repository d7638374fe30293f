#pragma once
// Protection of access tokens in the save file.
//
// A protected token is the text "quenby-protected:v1:" followed by base64 of
// a 24-byte random nonce and the XChaCha20-Poly1305 (IETF) ciphertext of the
// token's UTF-8 bytes. The 32-byte key is per user, kept outside the data
// folder in KeyDir()/"token.key" (folder 0700, file 0600, created once,
// exclusively). No built-in key exists; without the key file a protected
// token cannot be read back.
//
// Thread-safe.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/storevalue.h"

namespace quenby::tokenprotect {

inline constexpr std::string_view kMark = "quenby-protected:v1:";

class ProtectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// $XDG_CONFIG_HOME/QuenbyApp, or ~/.config/QuenbyApp (HOME, else the
// password database), unless a test set another.
std::filesystem::path KeyDir();
// Also forgets the failure state and the remembered protected texts.
void SetKeyDirForTesting(std::optional<std::filesystem::path> dir);

bool IsProtected(std::string_view stored);

// Creates the key on first use. Throws ProtectError.
std::string Protect(std::string_view plain);

// The plain text, or nullopt when `stored` carries the mark but cannot be
// read back (no key, another user's key, damaged). Never creates a key.
std::optional<std::string> Unprotect(std::string_view stored);

// A copy of `savedata` in which app_system.current_access_token and every
// member of app_system.access_token that is a text are protected (texts that
// are already protected are kept). Throws ProtectError.
Value ProtectTokens(const Value& savedata);
// The same, changing `savedata` itself (no copy of the store).
void ProtectTokensInPlace(Value& savedata);

// For the save file: protects the tokens of `savedata` in place like
// ProtectTokensInPlace, but a token that cannot be protected (no key folder,
// no usable key) is never left in the clear and throws nothing: it gets the
// protected text that this run last read or wrote for it, or else null.
// Returns why protection failed, nullopt when every token was protected.
std::optional<std::string> ProtectTokensForSave(Value& savedata);

// The reason of the first failure of ProtectTokensForSave in this run, the
// first time it is asked for after that failure; nullopt otherwise (no
// failure, or already taken). Cheap when there is nothing to take.
std::optional<std::string> TakeUnreportedFailure();

// Turns the protected tokens of loaded data back into texts in place; texts
// without the mark stay as they are; one that cannot be read back becomes
// null and its place ("app_system/access_token/<entry>") is added to `failed`.
void UnprotectTokens(Value& savedata, std::vector<std::string>* failed);

// `text` (a save file's text, possibly damaged) with token values masked:
// every text and number inside the value of a "current_access_token" or
// "access_token" member, whatever its shape (text, list, nested objects;
// keys and the words null, true and false stay), and anything shaped like a
// JSON web token. Used for the log's dump.
std::string RedactTokens(std::string_view text);

}  // namespace quenby::tokenprotect
