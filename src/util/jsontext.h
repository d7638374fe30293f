#pragma once
// JSON text as this program writes it everywhere: the upload bodies, the
// plugins' message texts, request bodies and the save file. One escape set,
// one number form, so a value reads the same wherever it is written.
//
// Texts: in double quotes; '"', '\\' and \b \f \n \r \t as short escapes,
// the other control characters as \u00XX (lower-case hex); every other byte,
// non-ASCII included, as it is. Integers in decimal; floats in the plugin
// language's form (util::FloatText: "1.0", "1e+16").
//
// Two strictnesses:
// - kStrict, for what goes over the wire: a float that is not finite, a text
//   that is not well-formed UTF-8 and a binary value are refused with
//   TextError.
// - kLenient, for the save file: NaN, Infinity and -Infinity are written as
//   those words, texts as they are, a binary value as null. Never throws.
//
// Pure functions; thread-safe.
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/value.h"

namespace quenby::util::json {

// A value that strict JSON cannot carry. The message is for people (it is
// printed when an upload body is refused; kNotFinite's is the plugin
// language's own wording); decide by kind().
class TextError : public std::invalid_argument {
 public:
  enum class Kind {
    kNotFinite,  // NaN or an infinite float
    kNotUtf8,    // a text or key that is not well-formed UTF-8
    kBinary,     // a binary value
  };
  TextError(Kind kind, const std::string& what) : std::invalid_argument(what), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

enum class Strictness { kStrict, kLenient };

// Appends `s` as a JSON string without looking at its UTF-8: for texts known
// to be UTF-8 (the plugin language's own) and for the lenient form.
void AppendString(std::string& out, std::string_view s);

// As AppendString, but throws TextError(kNotUtf8) when `s` is not
// well-formed UTF-8. `out` may then hold part of the text.
void AppendCheckedString(std::string& out, std::string_view s);

// Appends a value that is not a list or object: null, true/false, a number,
// a text. Throws TextError when kStrict refuses it (see above). A list or an
// object is written as null.
void AppendScalar(std::string& out, const Value& v, Strictness strictness);

// Appends the compact form of `v`: "," and ":" without blanks, object keys
// in their order. Strict; throws TextError, `out` may then hold part of the
// text.
void AppendCompact(std::string& out, const Value& v);

// The compact form of `v` (see AppendCompact). A float that is not finite
// anywhere in `v` is refused before anything else is looked at, so it is
// always reported as kNotFinite.
std::string Compact(const Value& v);

// True when `v` holds no float that is NaN or infinite.
bool IsFinite(const Value& v);

}  // namespace quenby::util::json
