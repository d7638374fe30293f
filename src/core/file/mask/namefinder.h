#pragma once
// The second stage of the dump's reach: where a secret's name ends, in the
// characters as read (tokens.h's Reader) and in the bytes as they stand
// (NUL bytes passed over, a byte beyond ASCII no letter), for a name whose
// first letter an escape before it takes when read ("\u000access_token").
// secretnames.h says which names, in which spellings, and the word rule.
//
// Fed the characters in order; each byte is given to the byte matcher once.
#include <cstddef>
#include <string_view>

#include "core/file/mask/secretnames.h"
#include "core/file/mask/tokens.h"

namespace quenby::mask {

class NameFinder {
 public:
  explicit NameFinder(std::string_view text) : t_(text) {}

  // What feeding `ch` found: a name ended before it (the word rule waited
  // for it: the name ends at ch.begin) or with it (at ch.end).
  secretnames::Matcher::Found Feed(const Char& ch);
  // The end of the text: a name still waiting for the word rule ends there.
  bool Finish();

 private:
  std::string_view t_;
  secretnames::Matcher asRead_, asBytes_;
  size_t fedTo_ = 0;  // bytes given to `asBytes_`
  bool same_ = true;  // `asBytes_` would be fed what `asRead_` was: it waits
};

}  // namespace quenby::mask
