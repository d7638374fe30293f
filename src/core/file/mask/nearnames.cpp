#include "core/file/mask/nearnames.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "core/file/mask/membernames.h"
#include "core/file/mask/namefinder.h"
#include "core/file/mask/reach.h"
#include "core/file/mask/tokens.h"

namespace quenby::mask {
namespace {

// A member name the app writes that is no token name: where the fallback
// ends when ':' follows.
bool EndsTheFallback(const Token& t) {
  if (!t.IsThing() || t.length > Token::kKept) return false;
  const std::string_view s(t.text, t.length);
  return s != "access_token" && s != "current_access_token" && IsSaveFileMemberName(s);
}

// Bytes to mask, a bit each.
class Bits {
 public:
  explicit Bits(size_t size) : size_(size), bits_((size + 63) / 64) {}
  void Set(size_t b, size_t e) {
    e = std::min(e, size_);
    if (b >= e) return;
    any_ = true;
    if (b / 64 == (e - 1) / 64) {  // most tokens: within one word
      const size_t n = e - b;
      bits_[b / 64] |= (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << (b % 64);
      return;
    }
    for (size_t i = b; i < e;) {
      const size_t word = i / 64, bit = i % 64, n = std::min<size_t>(64 - bit, e - i);
      bits_[word] |= (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << bit;
      i += n;
    }
  }
  // The first set bit in [b, e), or e.
  size_t First(size_t b, size_t e) const {
    for (size_t i = b; i < e;) {
      const uint64_t word = bits_[i / 64] >> (i % 64);
      if (word != 0) return std::min(e, i + static_cast<size_t>(std::countr_zero(word)));
      i = (i / 64 + 1) * 64;
    }
    return e;
  }
  bool Any() const { return any_; }

 private:
  size_t size_;
  std::vector<uint64_t> bits_;
  bool any_ = false;
};

class Driver final : public TokenSink, public ReachOut {
 public:
  Driver(std::string_view t, Bits& bits, MaskSink& whole)
      : t_(t),
        bits_(bits),
        whole_(whole),
        names_(t),
        outer_(*this),
        reaches_(*this, false),
        inner_(*this) {}

  void Run() {
    Reader reader(t_);
    Char ch;
    while (reader.Next(ch)) {
      const secretnames::Matcher::Found f = names_.Feed(ch);
      if (f.before) Named(ch.begin);
      outer_.Feed(ch, read_);
      if (held_ && ch.end > heldEnd_) Follows(ch);
      ++read_;
      if (f.here) Named(ch.end);
    }
    if (names_.Finish()) Named(t_.size());
    outer_.Finish(t_.size());
    reaches_.End(false, t_.size());
    if (held_) Mask(heldBegin_, heldEnd_);
  }

  // ReachOut
  void Mask(size_t begin, size_t end) override { bits_.Set(begin, end); }
  void MaskWhole(size_t begin, size_t end) override {
    if (begin < end) whole_.Mask(begin, end);
  }
  void Fallback(const Token& name) override { Fall(name.nameRead, name.depth); }

 private:
  // The tokens of a text's or comment's content, and the reaches of the
  // names in it; their masks are the outer token's rest already.
  class Inner final : public TokenSink, public ReachOut {
   public:
    explicit Inner(Driver& d) : d_(d), tokens_(*this), reaches_(*this, true) {}
    void Begin(size_t depth) {
      tokens_.Reset();
      depth_ = depth;
      end_ = 0;
      open_ = true;
    }
    void Char(const mask::Char& ch, size_t read) {
      tokens_.Feed(ch, read);
      end_ = ch.end;
    }
    void End(bool block) {
      tokens_.Finish(end_);
      reaches_.End(block, end_);
      open_ = false;
    }
    void Tag(size_t at, size_t read) {
      if (open_) tokens_.TagName(at, read);
    }
    void OnToken(const Token& t) override {
      reaches_.Feed(t);
      reaches_.Begin(t);
    }
    void Mask(size_t, size_t) override {}
    void MaskWhole(size_t, size_t) override {}
    // Given once the outer token is masked or not: a name's own text or
    // comment is not hidden whole for its own reach.
    void Fallback(const Token& name) override {
      fall_ = true;
      fallRead_ = std::max(fallRead_, name.nameRead);
    }
    void Apply() {
      if (fall_) d_.Fall(fallRead_, depth_);
      fall_ = false;
      fallRead_ = 0;
    }

   private:
    Driver& d_;
    Tokenizer tokens_;
    Reaches reaches_;
    size_t depth_ = 0, end_ = 0;
    bool open_ = false;
    bool fall_ = false;
    size_t fallRead_ = 0;
  };

  void Named(size_t at) {
    if (!outer_.TagName(at, read_)) {
      // A name that ends in no token (an escape took its end): whatever
      // follows is unclear.
      Fall(read_, depth_);
      return;
    }
    inner_.Tag(at, read_);
  }

  void Fall(size_t nameRead, size_t depth) {
    floorTo_ = std::max(floorTo_, nameRead + kNameReach);
    if (!structOn_ || depth < structDepth_) structDepth_ = depth;
    structOn_ = true;
  }

  // TokenSink (the outer tokens)
  void OnContentBegin() override { inner_.Begin(depth_); }
  void OnContentChar(const mask::Char& ch) override { inner_.Char(ch, read_); }
  void OnContentEnd() override {}
  void OnToken(const Token& t) override {
    if (t.kind == Token::kComment || t.kind == Token::kText) inner_.End(t.block);
    depth_ = t.kind == Token::kOpen ? t.depth + 1 : t.depth;
    reaches_.Feed(t);
    FallbackToken(t);  // before the token's own reach: a name's own token is its own
    inner_.Apply();
    reaches_.Begin(t);
  }

  void EndFallback() {
    floorTo_ = 0;
    structOn_ = false;
    held_ = false;
  }

  // A character after a held member name the app writes: ':' ends the
  // fallback there, quotes and blanks may stand between.
  void Follows(const Char& ch) {
    if (ch.c == ':') {
      EndFallback();
    } else if (!(ch.c == '"' || ch.c == '\'' || secretnames::IsBlank(ch.cp))) {
      held_ = false;
      Mask(heldBegin_, heldEnd_);
    }
  }

  // The fallback's masks: whole tokens.
  void FallbackToken(const Token& t) {
    if (held_ && t.kind != Token::kText) {
      if (t.kind == Token::kColon && !t.ctrlBefore) {
        EndFallback();
      } else {
        held_ = false;
        Mask(heldBegin_, heldEnd_);
      }
    }
    const bool on = t.read < floorTo_ || (structOn_ && t.depth >= structDepth_);
    if (structOn_ && t.kind == Token::kClose && (t.depth < structDepth_ || t.stray))
      structOn_ = false;
    if (!on) return;
    if (EndsTheFallback(t)) {
      held_ = true;
      heldBegin_ = t.begin;
      heldEnd_ = t.end;
      return;
    }
    Mask(t.begin, t.end);
  }

  std::string_view t_;
  Bits& bits_;
  MaskSink& whole_;
  NameFinder names_;
  Tokenizer outer_;
  Reaches reaches_;
  Inner inner_;
  size_t read_ = 0;   // characters read
  size_t depth_ = 0;  // brackets open after the last token
  // The fallback: tokens beginning before floorTo_ (characters), and those
  // at structDepth_ or deeper until the brackets there close.
  size_t floorTo_ = 0;
  bool structOn_ = false;
  size_t structDepth_ = 0;
  bool held_ = false;  // a member name that ends the fallback if ':' follows
  size_t heldBegin_ = 0, heldEnd_ = 0;
};

bool KeptNearAName(std::string_view run) {  // as reach.cpp's
  return run == "null" || run == "true" || run == "false" || IsSaveFileMemberName(run);
}

}  // namespace

void NearNameMasks(std::string_view text, MaskSink& sink) {
  Bits bits(text.size());
  Driver(text, bits, sink).Run();
  if (!bits.Any()) return;
  // The runs the masks touch.
  Reader reader(text);
  Char ch;
  constexpr size_t kLongest = 32;
  char run[kLongest + 1];
  size_t length = 0, begin = 0, end = 0;
  bool open = false;
  auto close = [&] {
    if (!open) return;
    open = false;
    const size_t m = bits.First(begin, end);
    if (m == end) return;
    if (m == begin && length <= kLongest && KeptNearAName(std::string_view(run, length))) return;
    sink.Mask(m, end);
  };
  while (reader.Next(ch)) {
    if (IsValueChar(ch.cp)) {
      if (!open) {
        open = true;
        begin = ch.begin;
        length = 0;
      }
      end = ch.end;
      if (length <= kLongest) run[length] = ch.c ? ch.c : '\x01';
      ++length;
    } else {
      close();
    }
  }
  close();
}

}  // namespace quenby::mask
