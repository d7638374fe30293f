#pragma once
// Whether a run of token characters looks like a secret, judged by its own
// shape as secret scanners judge it: by its character classes and by whether
// it has the structure of words.
//
// A run is split into segments at every character that is not an ASCII
// letter or digit (-_.+/=~% in a run of token characters), and each segment
// into pieces: at every change between letters and digits, and where the
// letter case says a new word begins (camelCase: "countSample" is "count" +
// "Sample"; "HTTPServer" is "HTTP" + "Server"). A piece of letters is a word
// when it is two letters or longer and every letter trigram of it, its start
// and its end counted as a letter of their own ("^co", "cou", ..., "nt$"),
// is one that English words use (at least three words of Debian's wamerican
// list: lettertrigrams.inc). The run LooksRandom when
//   1. a segment of 16 or more is hex: only digits and a-f, or only digits
//      and A-F, with a letter among them; or only digits, with no digit six
//      times in a row (a float's tail such as 30000000000000004 is a number);
//   2. a segment changes between letters and digits four or more times
//      ("a8k3j9d2" is no identifier; "x86", "md5sum", "utf8mb4" are);
//   3. a piece of six or more letters is no word (base64 and random letters,
//      single-case or not, hold trigrams that words do not); or
//   4. the pieces that are no word (abbreviations such as "cfg", single
//      letters such as the T of a date) hold more than two letters and more
//      than a quarter of the run's letters.
// So random text, base64 and base64url blobs (letters with or without
// digits, any case mix), hex strings and web tokens (eyJ...) look random,
// and words joined by _ - . / or written in camelCase (plugin keys such as
// count_SampleCounter, member names, host names, paths, dates, numbers) do
// not. Linear in the run's length; nothing is allocated.
#include <string_view>

namespace quenby::secretshape {

bool LooksRandom(std::string_view run);

// Whether `piece` (ASCII letters) is a word by the trigram rule above.
bool IsWord(std::string_view piece);

}  // namespace quenby::secretshape
