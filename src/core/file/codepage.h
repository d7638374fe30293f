#pragma once
// Decoding text written in a legacy code page (inside of textfileio).
#include <optional>
#include <string>

namespace quenby::textfileio {

// `in` decoded from the iconv code page `from` to UTF-8; nullopt when the
// code page is unknown or `in` is not valid text in it.
std::optional<std::string> DecodeToUtf8(const std::string& in, const char* from);

}  // namespace quenby::textfileio
