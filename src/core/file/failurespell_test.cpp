// When a failing file is said about: per spell, again when the reason
// changes, its end after writes have worked a while, and never more than a
// few times a minute however the disk flaps.
#include "core/file/failurespell.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quenby::textfileio {
namespace {

using Say = FailureSpell::Say;

// One step of a history: at `t`, a write fails with `reason` ("" for a write
// that works) or, for a look, nothing is written ("-"); what Take says then.
struct Step {
  double t;
  const char* event;
  Say said;
};

std::string Name(Say s) {
  return s == Say::kFailure ? "failure" : s == Say::kRecovery ? "recovery" : "nothing";
}

// Feeds `steps` to `spell`, checking what it says at each.
void Follow(FailureSpell& spell, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    const std::string event = s.event;
    if (event.empty())
      spell.Worked(s.t);
    else if (event != "-")
      spell.Failed(event);
    EXPECT_EQ(Name(spell.Take(s.t)), Name(s.said)) << "at " << s.t;
  }
}

TEST(FailureSpell, HistoriesSayWhatIsTrue) {
  constexpr auto F = Say::kFailure;
  constexpr auto R = Say::kRecovery;
  constexpr auto N = Say::kNothing;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"the first failure is said at once, the same one not again",
       {{0, "ro", F}, {1, "ro", N}, {30, "ro", N}, {300, "ro", N}}},
      {"writes that work say nothing", {{0, "", N}, {1, "", N}}},
      {"a changed reason is said again once the quiet time is over",
       {{0, "ro", F}, {20, "full", F}, {40, "full", N}}},
      {"a changed reason inside the quiet time waits for its end",
       {{0, "ro", F}, {2, "full", N}, {5, "-", N}, {10, "-", F}, {11, "full", N}}},
      {"the spell ends once writes have worked a while",
       {{0, "ro", F}, {20, "", N}, {24, "-", N}, {25, "-", R}, {26, "", N}, {100, "-", N}}},
      {"a failure while it settles keeps the spell open",
       {{0, "ro", F}, {20, "", N}, {23, "ro", N}, {24, "", N}, {28, "-", N}, {29, "-", R}}},
      {"a new spell after the end is said again",
       {{0, "ro", F},
        {20, "", N},
        {25, "-", R},
        {40, "full", F},
        {41, "", N},
        {46, "-", N},
        {50, "-", R}}},
      {"the end waits for the quiet time after the last word",
       {{0, "ro", F}, {1, "", N}, {6, "-", N}, {9, "-", N}, {10, "-", R}}},
      {"a new spell right after an end waits for the quiet time",
       {{0, "ro", F}, {20, "", N}, {25, "-", R}, {26, "ro", N}, {35, "-", F}}},
      {"a failure held back is said though mended by then, and its end after it",
       {{0, "ro", F},
        {20, "", N},
        {25, "-", R},
        {26, "full", N},
        {27, "", N},
        {35, "-", F},
        {44, "-", N},
        {45, "-", R},
        {60, "-", N}}},
      {"a whole spell inside the quiet time is said, with its newest reason",
       {{0, "ro", F},
        {1, "", N},
        {10, "-", R},
        {12, "ro", N},
        {13, "full", N},
        {14, "", N},
        {20, "-", F},
        {30, "-", R}}},
      {"the reason that changed back before it was said is not news",
       {{0, "ro", F}, {2, "full", N}, {3, "ro", N}, {20, "-", N}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailureSpell spell;
    Follow(spell, c.steps);
  }
}

// Whatever is held back is due at NextLook, and nothing is due before it:
// a caller that looks only then never misses a word.
TEST(FailureSpell, NextLookIsWhenTheHeldBackWordIsDue) {
  FailureSpell spell;
  EXPECT_FALSE(spell.NextLook());
  spell.Failed("ro");
  EXPECT_EQ(spell.Take(0), Say::kFailure);
  EXPECT_FALSE(spell.NextLook()) << "nothing held back while it keeps failing the same way";
  spell.Failed("full");
  EXPECT_EQ(spell.NextLook(), 10.0);
  EXPECT_EQ(spell.Take(9.99), Say::kNothing);
  EXPECT_EQ(spell.Take(10), Say::kFailure);
  spell.Worked(11);
  EXPECT_EQ(spell.NextLook(), 20.0) << "settled at 16, but quiet until 20";
  EXPECT_EQ(spell.Take(19.99), Say::kNothing);
  EXPECT_EQ(spell.Take(20), Say::kRecovery);
  EXPECT_FALSE(spell.NextLook());
}

// The exit says at once what the quiet time and the settling hold back,
// the newest outcome last, and then has nothing more to say.
TEST(FailureSpell, TheExitSaysWhatIsHeldBackNewestOutcomeLast) {
  constexpr auto F = Say::kFailure;
  constexpr auto R = Say::kRecovery;
  struct Case {
    const char* name;
    std::vector<Step> steps;  // before the exit, looked at each time
    std::vector<Say> atExit;  // at 1000
  } cases[] = {
      {"all is well", {{0, "", Say::kNothing}}, {}},
      {"failing, said already", {{0, "ro", F}, {1, "ro", Say::kNothing}}, {}},
      {"failing, the new reason held back", {{0, "ro", F}, {2, "full", Say::kNothing}}, {F}},
      {"mended, not yet settled", {{0, "ro", F}, {2, "", Say::kNothing}}, {R}},
      {"a failure held back, then mended",
       {{0, "ro", F},
        {20, "", Say::kNothing},
        {25, "-", R},
        {26, "full", Say::kNothing},
        {27, "", Say::kNothing}},
       {F, R}},
      {"failing anew after the end was said",
       {{0, "ro", F}, {20, "", Say::kNothing}, {25, "-", R}, {27, "ro", Say::kNothing}},
       {F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailureSpell spell;
    Follow(spell, c.steps);
    std::vector<std::string> said, want;
    for (Say s = spell.TakeNow(1000); s != Say::kNothing; s = spell.TakeNow(1000))
      said.push_back(Name(s));
    for (Say s : c.atExit) want.push_back(Name(s));
    EXPECT_EQ(said, want);
    EXPECT_FALSE(spell.NextLook());
  }
}

// A disk that flaps every tenth of a second for an hour, with reasons that
// change at random, is said about at most a few times a minute; and once
// it works for good, the last word said is that it does.
TEST(FailureSpell, FlappingIsSaidAboutAFewTimesAMinuteAndEndsTrue) {
  std::mt19937 rng(7);
  const char* reasons[] = {"ro", "full", "io"};
  FailureSpell spell;
  int said = 0;
  Say last = Say::kNothing;
  auto take = [&](double t) {
    Say s = spell.Take(t);
    if (s != Say::kNothing) {
      ++said;
      last = s;
    }
  };
  double t = 0;
  for (; t < 3600; t += 0.1) {
    if (rng() % 2)
      spell.Failed(reasons[rng() % 3]);
    else
      spell.Worked(t);
    take(t);
  }
  EXPECT_LE(said, 6 * 60 + 1);
  EXPECT_GE(said, 2);
  spell.Worked(t);
  while (auto at = spell.NextLook()) take(*at);
  EXPECT_EQ(Name(last), Name(Say::kRecovery));
}

}  // namespace
}  // namespace quenby::textfileio
