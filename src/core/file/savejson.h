#pragma once
// The save file's own JSON text forms. A writer of our own because the file
// layout (indent 4, the escape set, the plugin language's float forms, NaN
// and Infinity) is not what a library's dump gives; a reader of our own so a
// good file never fails on what that writer wrote (NaN, Infinity, lone
// surrogate escapes) and so a hostile file cannot exhaust the stack.
//
// Pure functions; thread-safe.
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/storevalue.h"

namespace quenby::savejson {

// Deepest nesting of lists/objects the reader accepts and the store keeps.
constexpr int kMaxDepth = 512;

class ParseError : public std::runtime_error {
 public:
  ParseError(const std::string& what, size_t offset);
  size_t offset() const { return offset_; }

 private:
  size_t offset_;
};

// The save file layout: members on lines of their own, four blanks per
// depth, "{}"/"[]" for empty containers, ": " after keys, no final line end;
// non-ASCII kept as UTF-8; floats as the plugin language prints them; NaN,
// Infinity, -Infinity for non-finite floats. Throws std::invalid_argument
// when `v` nests deeper than kMaxDepth.
std::string WritePretty(const Value& v);

// The key-sorted single-line form compared by the save throttle: object keys
// sorted by code point at every depth, ", " between members, ": " after
// keys. Two values that differ only in key order give the same text.
std::string WriteSortedCompact(const Value& v);

// Reads one JSON value (RFC 8259 plus NaN, Infinity, -Infinity). A leading
// UTF-8 byte-order mark is skipped. A lone surrogate escape becomes U+FFFD.
// Text that is not well-formed UTF-8 inside a string is refused (ParseError
// at its first byte), so every text in the result is UTF-8. Callers decode
// legacy code pages before parsing (textfileio::ReadAppSaveData).
// Duplicate object keys keep the first key's place and the last value.
// Integers beyond 64 bits are kept as floats. Throws ParseError.
Value Parse(std::string_view text);

// Parse for a text whose top level must be an object: a well-formed text
// that holds anything else throws std::invalid_argument ("top level is not
// an object") without building it.
Value ParseObject(std::string_view text);

// Depth of the deepest list/object inside `v` (a scalar is 0).
int NestingDepth(const Value& v);

}  // namespace quenby::savejson
