#pragma once
// Generated passwords in a text (the damaged save file's dump): what a
// password manager makes by default, letters, digits and symbols drawn at
// random, under any key. Its symbols cut it into pieces shorter than a long
// run, so the run rule (secretshape) never sees it whole.
//
// A candidate is a text value: a stretch between two quotes of one kind
// (" or ', not escaped) on one line, with no blank and no control
// character, of 16 or more characters as read (\" \\ \/ and \u escapes of
// ASCII characters are one character; NUL bytes are passed over), all of
// them printable ASCII, holding a letter, a digit and a symbol that cuts a
// run (one that is no letter, no digit and none of -_.+/=~%: a value of
// letters, digits and those is one run, the run rule's to judge). It is a
// password when it looks random as the long runs are judged
// (secretshape::LooksRandom over the whole value, the pieces between
// symbols as its segments) and random letters of its own letter cases
// explain its letters better than words do (secretshape::WordsOverRandom
// below 0): the run rule asks words to explain a run e^9 times better
// before it shows, which the few letters of a short value cannot give
// ("@night_owl_gamer#4821"), so a value needs the letters' own evidence
// against words to be hidden. So identifiers, paths, web addresses,
// dates, e-mail addresses, file names and member names, which hold words
// or hardly any letters, stay; text beyond ASCII (Japanese) is no
// candidate. tools/password_rates measures both ways.
//
// Linear in the text's length; each password is given once, in order.
#include <cstddef>
#include <functional>
#include <string_view>

namespace quenby::passwords {

inline constexpr size_t kShortestPassword = 16;

// Calls `hide(begin, end)` for the bytes between the quotes of every text
// value of `text` that looks like a generated password.
void ForEachPassword(std::string_view text, const std::function<void(size_t, size_t)>& hide);

}  // namespace quenby::passwords
