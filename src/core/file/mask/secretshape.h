#pragma once
// Whether a run of token characters looks like a secret, judged by its own
// shape as secret scanners judge it: by its character classes and by how
// likely words, numbers and ids make it against random characters.
//
// A run is split into segments at every character that is not an ASCII
// letter or digit (-_.+/=~% in a run of token characters; any other
// character separates the same way). A segment is an id when
//   1. it is 16 or more and hex: only digits and a-f, or only digits and
//      A-F (hex letters without digits too, and a long number unless a
//      digit stands six times in a row, as in a float's tail such as
//      30000000000000004);
//   2. it changes between letters and digits four or more times
//      ("a8k3j9d2" is no identifier; "x86", "md5sum", "utf8mb4" are);
//   3. it is a piece of a UUID (8-4-4-4-12 hex digits joined by '-'); or
//   4. it holds digits and hex letters of one case only and hex explains
//      it better than words do ("4f3a", the pieces of a world id).
// The run's characters are then scored: how many times better words,
// numbers and ids explain them than random characters of the run's own
// classes do (each letter drawn evenly from the run's letter cases, 26 or
// 52, each digit from ten, where letters and digits stand as given). Words:
// each piece of letters (a lower-case word, a capitalised one, a group of
// capitals such as BGM in BGMPlayer, camelCase starts a new piece at a
// capital) is a common word of names and paths (commonwords.inc: usr, json,
// http, id, ...), spelled letter by letter as English words are (letter
// trigrams of Debian's wamerican list, lettertrigrams.inc), or as Japanese
// written in Latin letters is (letter trigrams of words of kana syllables in
// Hepburn and Kunrei spelling, romajitrigrams.inc), a piece keeping the
// language of the one before most of the time; letter case as identifiers
// write it. Numbers: a group of digits is a date or a time (20250314,
// 213001, 0612) or any number. Ids: a segment's hex letters drawn from six
// (a UUID's of version 4 or not), or, where letters and digits stand as an
// id's do, any characters. Each is a distribution of the characters given
// where letters and digits stand, and so is their mixture (what choosing
// costs is in the score), so a run of random characters
// scores e^kWordsOverRandom or more with a chance below e^-kWordsOverRandom
// whatever its length and alphabet (measured, tools/dump_shown: 2 of 36
// million runs of 16 to 64 characters of 17 base64, base64url and hex
// alphabets show, whole or in part).
//
// What to hide of a run (RandomPieces):
//   - nothing when it scores e^kWordsOverRandom or more and holds no id;
//   - its ids alone when it scores that and holds one: a URL's path holding
//     a long number (//discord.com/channels/<id>/<id>) or a world id
//     (wrld_<uuid>) shows its words and hides the ids;
//   - the whole run otherwise.
// Runs without letters, and runs of one or two letters whose numbers are
// at most four digits long (dates, times, versions, numbers joined by
// separators, "2026-12-18T05-00-00"), hide only their ids (rules 1 and 2
// judge them; nothing else). So random text, base64 and base64url blobs,
// hex strings and web tokens (eyJ...) are hidden, and words joined by
// _ - . / or written in camelCase (plugin keys such as count_SampleCounter
// or fade_ms_BGMPlayer, romaji such as kyou_no_haishin_kiroku, member names,
// host names, paths, file names with dates) are shown.
// Linear in the run's length; nothing is allocated but `out`'s room.
#include <cstddef>
#include <string_view>
#include <vector>

namespace quenby::secretshape {

inline constexpr double kWordsOverRandom = 9.0;  // nats

// A stretch [begin, end) of a run, in its characters' offsets.
struct Span {
  size_t begin, end;
  bool operator==(const Span&) const = default;
};

// Clears `out`, then puts into it what to hide of `run`, in order, none
// touching another: nothing, the run's ids, or the whole run (see above).
void RandomPieces(std::string_view run, std::vector<Span>& out);

// Whether anything of `run` is hidden (RandomPieces gives a span).
bool LooksRandom(std::string_view run);

// ln of how much better words, numbers and ids explain the characters of
// `run` than random characters of its own classes do; 0 for a run without
// letters or digits.
double WordsOverRandom(std::string_view run);

}  // namespace quenby::secretshape
