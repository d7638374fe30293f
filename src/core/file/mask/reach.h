#pragma once
// The third stage of the dump's reach: what stands after a secret's name,
// read from the tokens (tokens.h) the name finder tagged (namefinder.h).
//
// A small machine per name knows only the clean path:
//   the name's token (a text or word), ':', one value (a word, a text, or
//   brackets up to the one that closes them), then ',' or the close of the
//   brackets holding the name; comments may stand between; after the ','
//   things that are no member name are masked whole up to a member name (a
//   text or word followed by ':') or the holder's close.
// A name in free text (a comment, or a text or word no ':' follows) masks
// the rest of its token and then the things after it in the same way, up to
// a member name (after a ',') or the holder's close.
// Everything else goes to the fallback: a damaged token anywhere on the
// path, a control character after the name's token, a quote glued to a bare
// name, anything but a value after the ':', a comment in the value's
// brackets or a text there an escaped quote opens that holds brackets or
// plain quotes, anything but ',' or the holder's close after the value, a ':'
// after a thing, two things with no ',' between, a member name right after
// a name in free text, and the input's (or, for a name inside a text or
// comment, the content's) end before the value ended; within a block
// comment, a word value the comment's end touches. So an input nobody
// thought of lands in the fallback by construction. The fallback is the
// caller's (ReachOut::Fallback); it never hides less than the clean path
// would have.
//
// What is masked is given as byte ranges: the value's tokens and what stands
// between (ReachOut::Mask, the caller masks the runs they touch); the rest
// of the name's own token after the name, unless it is a member name holding
// only letters, digits and _-. after the name ("access_token_expires_at_P"),
// and a thing after the value that is no member name, unless it is one
// word that stays near a name (null, true, false, the save file's member
// names) (ReachOut::MaskWhole, as they stand).
//
// At most kMachines names are followed at once (a name inside another's
// value); one more goes to the fallback at once. Each token is given to each
// machine once: linear in the tokens.
#include <cstddef>

#include "core/file/mask/tokens.h"

namespace quenby::mask {

class ReachOut {
 public:
  // The runs these bytes touch are masked.
  virtual void Mask(size_t begin, size_t end) = 0;
  // These bytes are masked as they stand (one "***").
  virtual void MaskWhole(size_t begin, size_t end) = 0;
  // The name's reach (the name's token given) falls back.
  virtual void Fallback(const Token& name) = 0;

 protected:
  ~ReachOut() = default;
};

class Reaches {
 public:
  static constexpr size_t kMachines = 8;
  // `innermost`: the tokens are a text's or comment's content, whose own
  // texts and comments are not read again: a name in one of them followed
  // by a ':' there falls back.
  Reaches(ReachOut& out, bool innermost) : out_(out), innermost_(innermost) {}

  // The next token, to the reaches begun before it.
  void Feed(const Token& t);
  // Then, when the token is tagged, its own reach begins.
  void Begin(const Token& t);
  // The end of the input, or of the content read; `blockEnd`: the content
  // of a block comment ending at byte `end`. Forgets every reach.
  void End(bool blockEnd, size_t end);
  bool Idle() const { return count_ == 0; }

 private:
  enum class State : unsigned char { kOwn, kAfterColon, kInValue, kAfterValue, kTrailing };
  enum class Step : unsigned char { kOn, kDone, kFallback };
  struct Machine {
    Token name;
    State state = State::kOwn;
    size_t groupDepth = 0;
    bool freeText = false, separated = false;
    bool pending = false;          // `held` may be a member name: ':' decides
    bool heldKept = false;         // it is one word that stays near a name
    size_t heldBegin = 0, heldEnd = 0;
    bool valueWord = false;        // the value was a word, ending at valueEnd
    size_t valueEnd = 0;
  };

  Step Feed(Machine& m, const Token& t);
  Step Trailing(Machine& m, const Token& t);
  void OwnRest(const Machine& m);
  void Unheld(Machine& m);
  void Fall(Machine& m, bool own);

  ReachOut& out_;
  bool innermost_;
  Machine machines_[kMachines];
  size_t count_ = 0;
};

}  // namespace quenby::mask
