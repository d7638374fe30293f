#pragma once
// What the dump masks after a secret's name (tokenprotect::RedactTokens
// states the rule): the stages joined. The characters as read are cut into
// tokens (tokens.h), and so is the content of each text and comment; the
// name finder (namefinder.h) tags the tokens a name ends in; the reach
// machines (reach.h) follow each tagged token's clean path at the level it
// stands at (a name inside a text or comment: in the content's tokens,
// whose masks the rest of that text or comment holds already).
//
// The fallback, for a reach whose path is not clean: every token that
// begins within the kNameReach characters after the name, and every token
// up to the close of the brackets holding the name (to the text's end when
// none do), up to a member name the app writes that is no token name
// ("upload_interval", "plugin_saves", ...) followed by ':'.
//
// Then, in one more pass over the characters, every run of value characters
// (tokens.h's IsValueChar) a masked range touches is masked from there to
// its end, but the words null, true and false and the save file's member
// names (membernames.h), which stay where a mask begins with them.
//
// Linear in the text's length: the characters are read twice (three times
// within texts and comments); memory is a bit a byte of text.
#include <cstddef>
#include <string_view>

namespace quenby::mask {

inline constexpr size_t kNameReach = 512;

class MaskSink {
 public:
  virtual void Mask(size_t begin, size_t end) = 0;

 protected:
  ~MaskSink() = default;
};

void NearNameMasks(std::string_view text, MaskSink& sink);

}  // namespace quenby::mask
