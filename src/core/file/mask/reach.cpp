/*
 * Follows several tagged names through one stream of tokens, each in its own Machine, and reports
 * to out_ the bytes to mask. Each token goes through Feed before Begin, so a name's own token is
 * not fed to the machine it starts; End settles the machines still running. The per-machine Feed
 * picks the step from the state and leaves what follows the value, or a name without ':', to
 * Trailing. Its Step decides what happens next: kOn keeps the machine, kDone drops it, kFallback
 * drops it through Fall.
 */
#include "core/file/mask/reach.h"

#include "core/file/mask/membernames.h"

namespace quenby::mask {

namespace {

// The length is checked first, so the view never spans more than kKept bytes of the token's text.
bool KeptNearAName(const Token& t) {
  if (t.length > Token::kKept) return false;
  const std::string_view s(t.text, t.length);
  return s == "null" || s == "true" || s == "false" || IsSaveFileMemberName(s);
}

}  // namespace

void Reaches::OwnRest(const Machine& m) { out_.MaskWhole(m.name.nameEnd, m.name.contentEnd); }

void Reaches::Unheld(Machine& m) {
  // Clearing pending afterwards makes a second call harmless, as when Fall follows Trailing.
  if (m.pending && !m.heldKept) out_.MaskWhole(m.heldBegin, m.heldEnd);
  m.pending = false;
}

// `own` is true while the rest of the name's token is still undecided, that is, before the machine
// leaves kOwn.
void Reaches::Fall(Machine& m, bool own) {
  if (own) OwnRest(m);
  Unheld(m);
  out_.Fallback(m.name);
}

Reaches::Step Reaches::Trailing(Machine& m, const Token& t) {
  if (t.damaged) return Step::kFallback;
  if (m.pending) {
    if (t.kind == Token::kColon && !t.ctrlBefore) {
      // A member name: the reach ends before it; right after a name in
      // free text, with no ',' between, it tells of a lost ':'.
      if (m.freeText) return Step::kFallback;
      // Cleared without Unheld, so the member name stays readable.
      m.pending = false;
      return Step::kDone;
    }
    Unheld(m);
    // In ", foo bar" the word bar masks foo, then falls back because no ',' came between them.
    m.separated = false;
  }
  const size_t d0 = m.name.depth;
  // A bracket's two ends carry the depth outside it. With d0 = 1, a '[' here has depth 1, its
  // contents 2 or more, its ']' 1 again, and the holder's close 0.
  if (t.depth > d0 || (t.kind == Token::kClose && t.depth == d0)) {
    // Within brackets after the name: masked whole.
    if (t.kind == Token::kColon || t.kind == Token::kComma) return Step::kOn;
    out_.Mask(t.begin, t.end);
    return Step::kOn;
  }
  switch (t.kind) {
    case Token::kClose: return Step::kDone;  // the holder closes (a stray one is damaged)
    case Token::kComment: out_.Mask(t.begin, t.end); return Step::kOn;
    case Token::kComma:
      m.separated = true;
      // "password foo: 1" falls back at the ':', while "password, foo: 1" ends cleanly there.
      m.freeText = false;
      return Step::kOn;
    case Token::kColon: return Step::kFallback;
    case Token::kOpen:
      if (!m.separated && !m.freeText) return Step::kFallback;
      m.separated = false;
      return Step::kOn;
    case Token::kText:
    case Token::kWord:
      if (!m.separated && !m.freeText) return Step::kFallback;
      m.pending = true;
      m.heldKept = KeptNearAName(t);
      m.heldBegin = t.contentBegin;
      m.heldEnd = t.contentEnd;
      return Step::kOn;
  }
  return Step::kFallback;
}

Reaches::Step Reaches::Feed(Machine& m, const Token& t) {
  const size_t d0 = m.name.depth;
  switch (m.state) {
    case State::kOwn:
      if (m.name.kind == Token::kComment) {
        OwnRest(m);
        m.state = State::kTrailing;
        // A comment counts as separated, so a member name may follow it without a ','.
        m.separated = true;
        return Trailing(m, t);
      }
      if (t.ctrlBefore || (m.name.kind == Token::kWord && t.damaged)) {
        Fall(m, true);  // a damaged token right after a bare name: a quote lost before it?
        // Fall has already reported the name; kFallback would report it twice.
        return Step::kDone;
      }
      if (t.kind == Token::kColon) {
        if (!m.name.plainAfterName) OwnRest(m);
        m.state = State::kAfterColon;
        return Step::kOn;
      }
      if (m.name.kind == Token::kWord && t.kind == Token::kText && t.adjacent) {
        Fall(m, true);  // a quote glued to a bare name: one lost before it?
        return Step::kDone;
      }
      OwnRest(m);
      m.state = State::kTrailing;
      m.freeText = true;
      // The token that ruled out a ':' is itself the first thing after the name, so it is handled
      // now.
      return Trailing(m, t);
    case State::kAfterColon:
      if (t.damaged) return Step::kFallback;
      switch (t.kind) {
        case Token::kComment: out_.Mask(t.begin, t.end); return Step::kOn;
        case Token::kWord:
        case Token::kText:
          out_.Mask(t.begin, t.end);
          m.state = State::kAfterValue;
          m.valueWord = t.kind == Token::kWord;
          m.valueEnd = t.end;
          return Step::kOn;
        case Token::kOpen:
          m.state = State::kInValue;
          m.groupDepth = t.depth;
          return Step::kOn;
        default: return Step::kFallback;
      }
    case State::kInValue:
      // A comment, or a text an escaped quote opens that holds brackets or
      // plain quotes: whether they are the value's own structure is unclear.
      if (t.damaged || t.kind == Token::kComment || (t.escapedQuote && t.rawInside))
        return Step::kFallback;
      out_.Mask(t.begin, t.end);
      // A nested bracket closes at a greater depth and does not end the value.
      if (t.kind == Token::kClose && t.depth == m.groupDepth) {
        m.state = State::kAfterValue;
        m.valueWord = false;
      }
      return Step::kOn;
    case State::kAfterValue:
      if (t.damaged) return Step::kFallback;
      if (t.kind == Token::kComment) {
        out_.Mask(t.begin, t.end);
        m.valueWord = false;
        return Step::kOn;
      }
      if (t.kind == Token::kComma && t.depth == d0) {
        m.state = State::kTrailing;
        m.separated = true;
        return Step::kOn;
      }
      if (t.kind == Token::kClose && t.depth < d0) return Step::kDone;
      return Step::kFallback;
    case State::kTrailing: return Trailing(m, t);
  }
  return Step::kFallback;
}

void Reaches::Feed(const Token& t) {
  size_t kept = 0;
  for (size_t i = 0; i < count_; ++i) {
    Machine& m = machines_[i];
    const Step s = Feed(m, t);
    if (s == Step::kFallback) Fall(m, false);
    if (s == Step::kOn) {
      // Survivors move down in order: if the first of three ends, the others take slots 0 and 1.
      // `kept` never passes i, so no unread machine is overwritten.
      if (kept != i) machines_[kept] = m;
      ++kept;
    }
  }
  count_ = kept;
}

void Reaches::Begin(const Token& t) {
  if (!t.named) return;
  Machine fresh;
  fresh.name = t;
  if (t.damaged || count_ == kMachines || (!t.IsThing() && t.kind != Token::kComment) ||
      (innermost_ && t.kind != Token::kWord && t.colonAfterName)) {
    // This name gets no slot, so the rest of its token must be masked here.
    Fall(fresh, true);
    return;
  }
  machines_[count_++] = fresh;
}

void Reaches::End(bool blockEnd, size_t end) {
  for (size_t i = 0; i < count_; ++i) {
    Machine& m = machines_[i];
    switch (m.state) {
      case State::kOwn: OwnRest(m); break;
      case State::kAfterColon:
      case State::kInValue: Fall(m, false); break;
      case State::kAfterValue:
        // "/* token: x*/y": the word may run on past a comment's end that
        // damage made.
        if (blockEnd && m.valueWord && m.valueEnd >= end) Fall(m, false);
        break;
      case State::kTrailing:
        // No ':' can come any more, so a held thing is no member name.
        Unheld(m);
        break;
    }
  }
  count_ = 0;
}

}  // namespace quenby::mask
