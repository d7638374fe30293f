#pragma once
// Whether a run of token characters looks like a secret, judged by its own
// shape as secret scanners judge it: by its character classes and by how
// likely words make its letters against random letters.
//
// A run is split into segments at every character that is not an ASCII
// letter or digit (-_.+/=~% in a run of token characters). It LooksRandom
// when
//   1. a segment of 16 or more is hex: only digits and a-f, or only digits
//      and A-F (hex letters without digits too, and a long number unless a
//      digit stands six times in a row, as in a float's tail such as
//      30000000000000004);
//   2. a segment changes between letters and digits four or more times
//      ("a8k3j9d2" is no identifier; "x86", "md5sum", "utf8mb4" are); or
//   3. it holds a letter and words explain its letters fewer than
//      e^kWordsOverRandom (about 8,100) times better than random letters
//      do. Random letters: each letter drawn evenly from the run's own
//      letter cases (26, or 52 when both cases stand in it). Words: each
//      piece of letters (a lower-case word, a capitalised one, one in
//      capitals; camelCase starts a new piece at a capital) is a common
//      word of names and paths (kCommonWords in the source: usr, json,
//      http, id, ...) or is spelled letter by letter as English words are
//      (letter trigrams of Debian's wamerican list, lettertrigrams.inc), its
//      letter case as identifiers write it. Both are distributions of the
//      letters given where letters stand, so a run of random letters is
//      shown with a chance below e^-kWordsOverRandom whatever its length
//      and alphabet; measured, at most 2 in 400,000 runs of 16 to 32
//      random characters of any of the base64, base64url and hex alphabets
//      (with and without digits, in one case or both), and about 1 in
//      2,000,000 over all of them.
// Runs without letters, and runs of one or two letters whose numbers are
// at most four digits long (dates, times, versions, numbers joined by
// separators, "2026-12-18T05-00-00"), are judged by 1 and 2 alone. Within a
// run of one letter case, the words' model spends nothing on letter case.
// So random text, base64 and base64url blobs (letters with or without
// digits, any case mix), hex strings and web tokens (eyJ...) look random,
// and words joined by _ - . / or written in camelCase (plugin keys such as
// count_SampleCounter, member names, host names, paths, dates) do not.
// Linear in the run's length; nothing is allocated.
#include <string_view>

namespace quenby::secretshape {

inline constexpr double kWordsOverRandom = 9.0;  // nats

bool LooksRandom(std::string_view run);

// ln of how much better words explain the letters of `run` than random
// letters of its own letter cases do (rule 3); 0 for a run without letters.
double WordsOverRandom(std::string_view run);

}  // namespace quenby::secretshape
