#pragma once
// The parts of a web address that carry secrets: its user info (what stands
// before '@' in the authority: "user:password@host", "token@host") and the
// values of its query and fragment ("?key=<secret>&page=2", "#access_token=
// <secret>"); the parameter names, the scheme, the host and the path are
// no secret.
//
// In a text (the damaged save file's dump), an address begins at "://"
// (also written ":\/\/", as JSON may escape it) and ends at a blank, a
// quote, a bracket of markup, a control character or the text's end; a
// "user:password@" pair stands for user info without a scheme too. A text
// that is an address as a whole (the service host) has its user info
// before the last '@' of its authority, which begins after a scheme at the
// text's start and the slashes or backslashes after it (one, two or more),
// after such slashes alone, or at the start; it ends at the first '/', '?'
// or '#', whatever follows (a "://" in the query is no scheme).
//
// Linear in the text's length; each part is given once, in order.
#include <cstddef>
#include <functional>
#include <string_view>

namespace quenby::addressparts {

// Calls `secret(begin, end)` for every byte range of `text` that holds a
// part named above. `wholeAddress`: the text is one address.
void ForEachSecret(std::string_view text, bool wholeAddress,
                   const std::function<void(size_t, size_t)>& secret);

}  // namespace quenby::addressparts
