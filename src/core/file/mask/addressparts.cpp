#include "core/file/mask/addressparts.h"

namespace quenby::addressparts {
namespace {

// Where an address ends in a text.
bool EndsAnAddress(unsigned char c) {
  return c <= ' ' || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' ||
         c == '\\';
}

// One address whose authority begins at text[authority] and which ends at
// text[e]: its user info, then its query's and fragment's values.
void Address(std::string_view t, size_t e, size_t authority,
             const std::function<void(size_t, size_t)>& secret) {
  // The authority ends at the path, the query or the fragment; its user
  // info ends at its last '@'.
  size_t authorityEnd = authority;
  while (authorityEnd < e && t[authorityEnd] != '/' && t[authorityEnd] != '?' &&
         t[authorityEnd] != '#')
    ++authorityEnd;
  size_t at = std::string_view::npos;
  for (size_t i = authority; i < authorityEnd; ++i)
    if (t[i] == '@') at = i;
  if (at != std::string_view::npos && at > authority) secret(authority, at);
  // Values of name=value pairs after '?' and '#'.
  size_t i = authorityEnd;
  while (i < e && t[i] != '?' && t[i] != '#') ++i;
  while (i < e) {
    // t[i] is '?', '#', '&' or ';': a pair begins after it.
    size_t k = ++i;
    while (k < e && t[k] != '=' && t[k] != '&' && t[k] != ';' && t[k] != '#') ++k;
    if (k < e && t[k] == '=') {
      size_t v = k + 1, w = v;
      while (w < e && t[w] != '&' && t[w] != ';' && t[w] != '#') ++w;
      if (w > v) secret(v, w);
      k = w;
    }
    i = k;
  }
}

}  // namespace

void ForEachSecret(std::string_view t, bool wholeAddress,
                   const std::function<void(size_t, size_t)>& secret) {
  if (wholeAddress) {
    const size_t scheme = t.find("://");
    Address(t, t.size(), scheme == std::string_view::npos ? 0 : scheme + 3, secret);
    return;
  }
  size_t done = 0;  // addresses never overlap: each byte is read a bounded number of times
  for (size_t i = 0; i < t.size(); ++i) {
    size_t after = 0;
    if (t.compare(i, 3, "://") == 0)
      after = i + 3;
    else if (t.compare(i, 5, ":\\/\\/") == 0)
      after = i + 5;
    if (after != 0) {
      size_t e = after;
      while (e < t.size() && !EndsAnAddress(static_cast<unsigned char>(t[e]))) ++e;
      // The escaped form's backslashes end nothing: read on over "\/".
      while (e + 1 < t.size() && t[e] == '\\' && t[e + 1] == '/') {
        e += 2;
        while (e < t.size() && !EndsAnAddress(static_cast<unsigned char>(t[e]))) ++e;
      }
      Address(t, e, after, secret);
      done = e;
      i = e > i ? e - 1 : i;
      continue;
    }
    // "user:password@host" without a scheme: a word, ':', a word, '@'.
    if (t[i] == '@' && i > done) {
      size_t b = i;
      while (b > done && !EndsAnAddress(static_cast<unsigned char>(t[b - 1])) && t[b - 1] != '/' &&
             t[b - 1] != ',' && t[b - 1] != '{' && t[b - 1] != '[' && t[b - 1] != '(' &&
             t[b - 1] != '=')
        --b;
      const std::string_view pair = t.substr(b, i - b);
      const size_t colon = pair.find(':');
      if (colon != std::string_view::npos && colon > 0 && colon + 1 < pair.size()) secret(b, i);
      done = i + 1;
    }
  }
}

}  // namespace quenby::addressparts
