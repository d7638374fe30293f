#pragma once
// Text forms that the plugin language gives values. Message hashes, in-app
// log lines, file-log lines and upload bucket keys all need the exact text a
// plugin author would see from str(), so every one of them goes through here.
//
// Pure functions; thread-safe.
#include <string>
#include <string_view>

#include "core/storevalue.h"

namespace quenby::pytext {

// str() of a value: null -> "None", booleans -> "True"/"False", integers in
// decimal, floats as FloatText, texts unchanged, lists and objects as the
// plugin language prints them ("[1, 'a', None]", "{'k': 1.0}").
std::string Str(const Value& v);

// repr() of a value: as Str, except that texts are quoted and escaped
// ('a', "it's", 'line\n').
std::string Repr(const Value& v);

// The float text of util::FloatText (see there), here for pytext callers.
std::string FloatText(double d);

// "<class 'str'>", "<class 'int'>", "<class 'float'>", "<class 'NoneType'>",
// "<class 'bool'>", "<class 'list'>", "<class 'dict'>".
std::string TypeText(const Value& v);

// Quoted repr() of a text.
std::string ReprText(std::string_view s);

}  // namespace quenby::pytext
