#pragma once
// Protection of access tokens in the save file.
//
// A protected token is the text "quenby-protected:v1:" followed by base64 of
// a 24-byte random nonce and the XChaCha20-Poly1305 (IETF) ciphertext of the
// token's UTF-8 bytes. The 32-byte key is per user, kept outside the data
// folder in KeyDir()/"token.key" (folder 0700, file 0600, created once,
// exclusively). No built-in key exists; without the key file a protected
// token cannot be read back. The key is read from its file at every save and
// load, never remembered from an earlier one: another key put in its place
// while the app runs protects from the next save on.
//
// Thread-safe.
#include <filesystem>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file/mask/nearnames.h"
#include "core/storevalue.h"

namespace quenby::tokenprotect {

inline constexpr std::string_view kMark = "quenby-protected:v1:";

// Why tokens could not be read or protected. `why` is the whole text, which
// names the file it concerns (the console's form); `brief` says the same
// without the file, and `file` is that file (empty when none is named), so
// a report can give the reason first and the path on a line of its own.
struct Reason {
  std::string why;
  std::string brief;
  std::filesystem::path file;
};

class ProtectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ProtectError(const std::string& why, std::string brief, std::filesystem::path file)
      : std::runtime_error(why), brief_(std::move(brief)), file_(std::move(file)) {}
  Reason reason() const { return {what(), brief_.empty() ? what() : brief_, file_}; }

 private:
  std::string brief_;
  std::filesystem::path file_;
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
// read back (no key, another user's key, damaged); `why` then says which.
// Never creates a key.
std::optional<std::string> Unprotect(std::string_view stored, std::string* why = nullptr);

// A copy of `savedata` in which app_system.current_access_token and every
// member of app_system.access_token that is a text are protected (texts that
// are already protected are kept). Throws ProtectError.
Value ProtectTokens(const Value& savedata);
// The same, changing `savedata` itself (no copy of the store).
void ProtectTokensInPlace(Value& savedata);

// For the save file: protects the tokens of `savedata` in place like
// ProtectTokensInPlace, but what the user stored is never lost and never
// written in the clear, and nothing is thrown:
// - a token whose place still holds what the last load put there keeps the
//   very text the file held for it when it could not be protected this run
//   (the protected text, or an old plain token as it stood), and a token the
//   load could not read (the store holds null for it) keeps its protected
//   text even when the key works: a file from another machine keeps its
//   tokens for the day the right key is back;
// - a token that changed since the load gets the protected text that this
//   run last read or wrote for the same token, or else null.
// A place whose value changed once is the user's from then on: the loaded
// text is not brought back for it later.
// Returns why protection failed, nullopt when every token was protected.
std::optional<std::string> ProtectTokensForSave(Value& savedata);

// What a ProtectTokensForSave that had a token to protect found: why
// protection failed (nothing when it worked), and whether a token that
// changed in this run was therefore written as null (`lost`; otherwise every
// token kept what the file held for it).
struct ProtectOutcome {
  std::optional<Reason> failure;
  bool lost = false;
};
// The outcome of the newest such save since the last call; nullopt when
// there was none. Cheap when there is nothing to take.
std::optional<ProtectOutcome> TakeProtectOutcome();

// A token of the loaded file that could not be read back.
struct Unreadable {
  // "app_system/current_access_token", "app_system/access_token/<entry>",
  // the entry's key masked (RedactTokensForLog): this is said as it stands.
  std::string where;
  Reason reason;  // its `why` as Unprotect's
};

// Turns the protected tokens of loaded data back into texts in place; texts
// without the mark stay as they are; one that cannot be read back becomes
// null and is added to `failed`. Remembers, per place, the file's text and
// what the store got for it (see ProtectTokensForSave); forgets what an
// earlier load remembered.
void UnprotectTokens(Value& savedata, std::vector<Unreadable>* failed);

// `text` (a save file's text, possibly damaged) with tokens masked, for the
// log's dump. The text may be anything, so nothing here trusts its
// structure, its quotes or its spelling, and nothing is parsed:
// - every run of kTokenShapeRun or more characters of IsTokenShapeChar that
//   looks like a secret (secretshape::RandomPieces: ids such as hex, letters
//   and digits taking turns, UUIDs, and characters that words, numbers and
//   ids do not explain) is masked wherever it stands, its ids alone where
//   words explain the rest (//discord.com/channels/***/***, wrld_***),
//   also when its characters are written as \u escapes (or \/) or have NUL
//   bytes between them (text saved as UTF-16, either byte order); words
//   joined by separators or camelCase (member names, plugin keys, paths,
//   host names, romaji, file names with dates) stay, and so does the
//   protected form's head kMark, whose payload is masked whatever it looks
//   like;
// - in a web address, its user info and its query's and fragment's values
//   (addressparts.h);
// - a text value of 16 or more characters without blanks that mixes
//   letters, digits and symbols and looks random as the runs above are
//   judged, its letters more likely random than words, whole: a generated
//   password, which its symbols cut into runs too short for the rule
//   above (passwords.h);
// - after a secret's name, its value (mask/secretnames.h says which names,
//   in which spellings, and the word rule; mask/nearnames.h how the reach
//   is read). The text is read as a person reads it, one character at a
//   time (mask/tokens.h: a \u escape is the character it stands for, \n
//   \t \r \b \f the control character; NUL bytes, zero-width characters
//   and soft hyphens show nothing), and a name is also looked for in the
//   bytes as they stand ("\u000access_token"). The characters are cut into
//   tokens (texts in either quote, an escaped quote opening and closing
//   only an escaped text; comments /* */ and // to the line's end; words;
//   brackets; ',' and ':'), each with its depth and a mark for the damage
//   met, and so is the content of every text and comment.
//   - The clean path: the name's token (a text or word), ':', one value (a
//     word, a text, or brackets up to the one that closes them), then ','
//     or the close of the brackets holding the name; comments may stand
//     before the value or after it. The value is masked whatever it holds,
//     however long; after the ',' the things that are no member name (a
//     text or word followed by ':') are masked whole up to a member name
//     or the holder's close, and what follows stays. A name in free text
//     (a comment, or a text or word no ':' follows) hides the rest of its
//     token and the things after it in the same way. A name inside a text
//     or comment is followed in that content's tokens.
//   - Everything else falls back (mask/reach.h lists what leaves the
//     clean path: damage on the path, a control character after the
//     name's token, a quote glued to a bare name, a value that does not
//     begin right after the ':' or does not end before the content does,
//     two things with no ',' between, ...): every token that begins within
//     the kNameReach characters after the name, and every one up to the
//     close of the brackets holding the name (to the end when none do), up
//     to a member name the app writes that is no token name
//     ("upload_interval", "plugin_saves", ...) followed by ':' (quotes and
//     blanks may stand between).
//   - Within what is masked every run of characters other than blanks,
//     control characters, quotes and , : { } [ ] is masked (letters beyond
//     ASCII and bytes that are no UTF-8 too), but the words null, true and
//     false and the save file's member names. The name's own token keeps
//     the name; the rest of it stays when it is a member name holding only
//     letters, digits and _-. after the name ("access_token_expires_at_P"),
//     and is masked otherwise ("access_token=abc").
//   Linear: the characters are read a bounded number of times; bracket
//   kinds are remembered 4096 deep (deeper, only the depth is counted).
// No run of the output, read in any of those ways, is kTokenShapeRun long
// and looks like a secret. The damaged file's copy keeps the whole text,
// so masking too much is harmless; masking too little is not. Linear in the
// text's length whatever it holds; masks that touch are one "***", and the
// masks are kept a bit a byte, so memory stays a few times the text.
inline constexpr size_t kNameReach = mask::kNameReach;
std::string RedactTokens(std::string_view text);
// RedactTokens as the log file holds it (logline::LogFileText: no control
// byte but tab, line feed and carriage return, valid UTF-8), with the same
// promise about runs for that text: an escape never leaves behind a long
// run that looks like a secret.
std::string RedactTokensForLog(std::string_view text);
// An address from the save file as it may be said (an invalid service
// host): RedactTokensForLog with the whole text read as one address, so its
// user info and the values of its query and fragment are hidden with or
// without a scheme ("user:***@host", "host/x?key=***").
std::string RedactAddressForLog(std::string_view address);

// The dump of a damaged save file's text for the day's log: the log form
// (RedactTokensForLog) of the text's beginning, and, when that is not the
// whole text, a line saying how much was left out and where the whole text
// is, such as (one line)
//   ========== dump cut: the last 3145728 of 5242880 bytes are left out;
//   the whole file is in its .damaged-* copy ==========
// The dump's log form holds at most kDumpBytes, and at most kDumpSlack more
// than the text itself (escapes and masks can make text longer, a NUL byte
// six times as long): however big or odd the file, the dump grows the log
// by about the file's size at most, and its masking's memory stays bounded
// by kDumpBytes. The beginning ends before a run of token characters (and
// of the backslashes and NUL bytes that may spell one), so the cut leaves
// no short piece of a long token behind. The `.damaged-*` copy of the file
// is the whole of it, byte for byte.
inline constexpr size_t kDumpBytes = 2u << 20;
inline constexpr size_t kDumpSlack = 1u << 10;
std::vector<std::string> DumpForLog(std::string_view text);
// The same with `dumpBytes` in place of kDumpBytes: what holds for the
// bound holds for any, so tests cut small texts instead of megabytes.
std::vector<std::string> DumpForLog(std::string_view text, size_t dumpBytes);

// What a token is made of: ASCII letters, digits and -_.+/=~, and % for
// one percent-encoded in a URL.
bool IsTokenShapeChar(char c);
inline constexpr size_t kTokenShapeRun = 16;
// The namespaces and keys the app itself writes to the save file
// ("app_system", "current_access_token", "upload_target_instance_id", ...).
bool IsSaveFileMemberName(std::string_view name);

}  // namespace quenby::tokenprotect
