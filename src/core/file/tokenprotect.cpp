#include "core/file/tokenprotect.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace quenby::tokenprotect {
namespace {

constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
using Key = std::array<unsigned char, kKeyBytes>;

// This state is never destroyed: the store's trailing writer may still
// save (and read the failure) while the process ends.
std::mutex g_mu;  // guards the two below
std::optional<std::filesystem::path>& g_keyDirOverride = *new std::optional<std::filesystem::path>;
std::optional<std::pair<std::filesystem::path, Key>>& g_cachedKey =
    *new std::optional<std::pair<std::filesystem::path, Key>>;

// What the save file holds for each token (plain -> protected text), from
// the last load or save: the fall-back when a token cannot be protected.
// Guarded by g_stateMu, as are the places and the failure state below.
// Lock order: g_stateMu before g_mu.
std::mutex g_stateMu;
std::unordered_map<std::string, std::string>& g_fileForms =
    *new std::unordered_map<std::string, std::string>;

// Per token place ("app_system/access_token/<entry>"), what the store held
// there at the last load or save and what the file got for it then. While
// the store still holds the same, the file keeps what it has: the user's
// token is never lost because this run cannot read or protect it.
struct Place {
  Value storeValue;
  Value fileValue;
};
std::unordered_map<std::string, Place>& g_places = *new std::unordered_map<std::string, Place>;
// The first failure of this run.
std::optional<std::string>& g_failure = *new std::optional<std::string>;
bool g_failureTaken = false;
std::atomic<bool> g_failureUntaken{false};  // lets the usual "nothing" skip the lock

void EnsureSodium() {
  static const int rc = sodium_init();
  if (rc < 0) throw ProtectError("libsodium could not be initialised");
}

std::string ErrnoText(const std::string& what, const std::filesystem::path& p) {
  return what + " " + p.string() + ": " + std::strerror(errno);
}

// Reads a key file; nullopt when it does not exist. Throws on a file that
// exists but is not a proper key (wrong size, not a regular file).
std::optional<Key> ReadKeyFile(const std::filesystem::path& p) {
  // Non-blocking: a FIFO in the key's place must not hang the save.
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw ProtectError(ErrnoText("cannot open key file", p));
  }
  struct stat st {};
  Key key{};
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeyBytes))
    n = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(kKeyBytes))
    throw ProtectError("key file " + p.string() + " is not a " + std::to_string(kKeyBytes) +
                       "-byte key");
  return key;
}

// Makes the key folder (0700) and a new key file (0600) unless one exists.
// The key is written to a temporary file and linked into place, so another
// process never reads a half-written key and an existing key is never
// replaced.
Key CreateKey(const std::filesystem::path& dir, const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw ProtectError("cannot create key folder " + dir.string() + ": " + ec.message());
  ::chmod(dir.c_str(), 0700);
  if (auto existing = ReadKeyFile(p)) return *existing;

  Key key{};
  randombytes_buf(key.data(), key.size());
  std::string tmpl = (dir / ".token.key.XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw ProtectError(ErrnoText("cannot create key file in", dir));
  bool ok = ::fchmod(fd, 0600) == 0 &&
            ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
            ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(tmpl.c_str());
    throw ProtectError(ErrnoText("cannot write key file", tmpl));
  }
  int rc = ::link(tmpl.c_str(), p.c_str());
  int linkErr = errno;
  ::unlink(tmpl.c_str());
  if (rc != 0) {
    if (linkErr == EEXIST) {
      if (auto existing = ReadKeyFile(p)) return *existing;
    }
    errno = linkErr;
    throw ProtectError(ErrnoText("cannot create key file", p));
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return key;
}

std::filesystem::path DefaultKeyDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "QuenbyApp";
  const char* home = std::getenv("HOME");
  std::string h = home && *home ? home : "";
  if (h.empty())
    if (passwd* pw = ::getpwuid(::getuid())) h = pw->pw_dir ? pw->pw_dir : "";
  if (h.empty()) return {};
  return std::filesystem::path(h) / ".config" / "QuenbyApp";
}

std::optional<Key> GetKey(bool create) {
  std::lock_guard<std::mutex> lock(g_mu);
  std::filesystem::path dir = g_keyDirOverride ? *g_keyDirOverride : DefaultKeyDir();
  if (dir.empty()) throw ProtectError("no home folder for the key of access tokens");
  std::filesystem::path p = dir / "token.key";
  if (g_cachedKey && g_cachedKey->first == p) {
    // A key file removed while running is made again before the next
    // protection, so the file never holds tokens under a key that is gone.
    struct stat st {};
    if (!create || ::stat(p.c_str(), &st) == 0) return g_cachedKey->second;
    g_cachedKey.reset();
  }
  std::optional<Key> key = create ? std::optional<Key>(CreateKey(dir, p)) : ReadKeyFile(p);
  if (key) g_cachedKey = std::make_pair(p, *key);
  return key;
}

std::string Base64(const unsigned char* b, size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), b, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace

std::filesystem::path KeyDir() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_keyDirOverride ? *g_keyDirOverride : DefaultKeyDir();
}

void SetKeyDirForTesting(std::optional<std::filesystem::path> dir) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_keyDirOverride = std::move(dir);
    g_cachedKey.reset();
  }
  std::lock_guard<std::mutex> lock(g_stateMu);
  g_fileForms.clear();
  g_places.clear();
  g_failure.reset();
  g_failureTaken = false;
  g_failureUntaken = false;
}

bool IsProtected(std::string_view stored) { return stored.substr(0, kMark.size()) == kMark; }

std::string Protect(std::string_view plain) {
  EnsureSodium();
  std::optional<Key> key = GetKey(true);
  if (!key) throw ProtectError("no key for access tokens");
  std::string blob(kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(blob.data());
  randombytes_buf(nonce, kNonceBytes);
  unsigned long long clen = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          nonce + kNonceBytes, &clen, reinterpret_cast<const unsigned char*>(plain.data()),
          plain.size(), reinterpret_cast<const unsigned char*>(kMark.data()), kMark.size(), nullptr,
          nonce, key->data()) != 0)
    throw ProtectError("access token encryption failed");
  return std::string(kMark) + Base64(nonce, kNonceBytes + clen);
}

std::optional<std::string> Unprotect(std::string_view stored, std::string* why) {
  auto fail = [why](std::string reason) -> std::optional<std::string> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (!IsProtected(stored)) return fail("not a protected text");
  try {
    EnsureSodium();
    std::string_view b64 = stored.substr(kMark.size());
    std::string blob(b64.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(blob.data()), blob.size(), b64.data(),
                          b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len < kNonceBytes + kTagBytes)
      return fail("the protected text is damaged");
    std::optional<Key> key = GetKey(false);
    auto keyFile = [] { return (KeyDir() / "token.key").string(); };
    if (!key) return fail("no key file " + keyFile());
    const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data());
    std::string plain(len - kNonceBytes - kTagBytes, '\0');
    unsigned long long plen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &plen, nullptr, nonce + kNonceBytes,
            len - kNonceBytes, reinterpret_cast<const unsigned char*>(kMark.data()), kMark.size(),
            nonce, key->data()) != 0)
      return fail("the key " + keyFile() +
                  " does not open it (saved under another user's or machine's key, or damaged)");
    plain.resize(plen);
    return plain;
  } catch (const ProtectError& e) {
    return fail(e.what());
  }
}

Value ProtectTokens(const Value& savedata) {
  Value out = savedata;
  ProtectTokensInPlace(out);
  return out;
}

namespace {

// Calls `fn(value, place)` for app_system's current token and every member
// of its token list; nothing when `data` has no such object.
template <typename Fn>
void ForEachTokenPlace(Value& data, Fn&& fn) {
  if (!data.is_object()) return;
  auto sys = data.find("app_system");
  if (sys == data.end() || !sys->is_object()) return;
  if (auto cur = sys->find("current_access_token"); cur != sys->end())
    fn(*cur, std::string("app_system/current_access_token"));
  if (auto all = sys->find("access_token"); all != sys->end() && all->is_object())
    for (auto& [k, v] : all->items()) fn(v, "app_system/access_token/" + k);
}

}  // namespace

void ProtectTokensInPlace(Value& out) {
  ForEachTokenPlace(out, [](Value& v, const std::string&) {
    if (v.is_string() && !IsProtected(v.get_ref<const std::string&>()))
      v = Protect(v.get_ref<const std::string&>());
  });
}

std::optional<std::string> ProtectTokensForSave(Value& out) {
  std::optional<std::string> why;
  std::unordered_map<std::string, std::string> forms;
  std::unordered_map<std::string, Place> places;
  std::lock_guard<std::mutex> lock(g_stateMu);
  ForEachTokenPlace(out, [&](Value& v, const std::string& where) {
    auto before = g_places.find(where);
    const bool unchanged = before != g_places.end() && before->second.storeValue == v;
    Value stored = v;
    if (v.is_string() && !IsProtected(v.get_ref<const std::string&>())) {
      std::string plain = v.get<std::string>();
      try {
        v = Protect(plain);
      } catch (const ProtectError& e) {
        if (!why) why = e.what();
        if (unchanged) {
          v = before->second.fileValue;  // what the file holds: never less
        } else if (auto known = g_fileForms.find(plain); known != g_fileForms.end()) {
          v = known->second;
        } else {
          v = nullptr;  // never in the clear
        }
      }
      if (v.is_string() && IsProtected(v.get_ref<const std::string&>()))
        forms[plain] = v.get<std::string>();
    } else if (v.is_null() && unchanged) {
      v = before->second.fileValue;  // a token this run could not read
    }
    places[where] = Place{std::move(stored), v};
  });
  g_places = std::move(places);
  g_fileForms = std::move(forms);
  if (why && !g_failure) {
    g_failure = why;
    g_failureUntaken = true;
  }
  return why;
}

std::optional<std::string> TakeUnreportedFailure() {
  if (!g_failureUntaken.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard<std::mutex> lock(g_stateMu);
  if (!g_failure || g_failureTaken) return std::nullopt;
  g_failureTaken = true;
  g_failureUntaken = false;
  return g_failure;
}

void UnprotectTokens(Value& savedata, std::vector<Unreadable>* failed) {
  std::lock_guard<std::mutex> lock(g_stateMu);
  g_places.clear();
  ForEachTokenPlace(savedata, [&](Value& v, const std::string& where) {
    if (!v.is_string()) return;
    Value fileValue = v;
    if (IsProtected(v.get_ref<const std::string&>())) {
      std::string why;
      if (auto plain = Unprotect(v.get_ref<const std::string&>(), &why)) {
        g_fileForms[*plain] = v.get<std::string>();
        v = *plain;
      } else {
        v = nullptr;
        if (failed) failed->push_back({where, why});
      }
    }
    g_places[where] = Place{v, std::move(fileValue)};
  });
}

namespace {

// The dump's masking reads a text that failed to parse: nothing in it can
// be trusted, so it looks for the token names wherever they are written and
// masks more than it needs to rather than less.

constexpr std::string_view kTokenName = "access_token";  // also ends "current_access_token"
constexpr size_t kShortKey = 8;  // longer keys inside a token value may be tokens themselves

bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsQuote(char c) { return c == '"' || c == '\''; }

bool IsB64Url(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool IsDelimiter(char c) {
  return IsWs(c) || IsQuote(c) || c == ',' || c == ':' || c == '{' || c == '}' || c == '[' ||
         c == ']';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with every \u escape of an ASCII character decoded, and where
// each of its bytes begins in the raw text (one more entry: the raw end), so
// a name or a web token found here is masked in the raw text however it
// was spelled.
struct Decoded {
  std::string text;
  std::vector<size_t> from;
};

Decoded DecodeAsciiEscapes(std::string_view t) {
  Decoded d;
  d.text.reserve(t.size());
  d.from.reserve(t.size() + 1);
  for (size_t i = 0; i < t.size();) {
    d.from.push_back(i);
    if (t[i] == '\\' && i + 6 <= t.size() && t[i + 1] == 'u') {
      int v = 0;
      bool hex = true;
      for (size_t k = i + 2; k < i + 6 && hex; ++k) {
        int h = HexDigit(t[k]);
        hex = h >= 0;
        v = v * 16 + h;
      }
      if (hex && v < 0x80) {
        d.text += static_cast<char>(v);
        i += 6;
        continue;
      }
    }
    d.text += t[i++];
  }
  d.from.push_back(t.size());
  return d;
}

// Index just past the string that opens at `q` (a quotation mark or an
// apostrophe, closed by the same), or the text's end when it is not closed.
size_t StringEnd(std::string_view t, size_t q) {
  const char quote = t[q];
  size_t i = q + 1;
  while (i < t.size()) {
    if (t[i] == '\\')
      i += 2;
    else if (t[i] == quote)
      return i + 1;
    else
      ++i;
  }
  return t.size();
}

size_t SkipWs(std::string_view t, size_t i) {
  while (i < t.size() && IsWs(t[i])) ++i;
  return i;
}

using Ranges = std::vector<std::pair<size_t, size_t>>;

// Marks for masking every text and number of the value that starts at `j`
// (a text, a bare word, or a whole object or list, possibly cut off by the
// end of a damaged file), and every key in it longer than kShortKey; short
// keys and null / true / false stay. Returns the index just past the value.
size_t MaskValue(std::string_view t, size_t j, Ranges& masks) {
  auto maskString = [&](size_t q) {
    size_t e = StringEnd(t, q);
    size_t contentEnd = (e > q + 1 && t[e - 1] == t[q]) ? e - 1 : e;
    masks.push_back({q + 1, contentEnd});
    return e;
  };
  auto maskWord = [&](size_t b) {
    size_t e = b;
    while (e < t.size() && !IsDelimiter(t[e])) ++e;
    if (e == b) return b + 1;  // a stray delimiter: step over it
    std::string_view w = t.substr(b, e - b);
    if (w != "null" && w != "true" && w != "false") masks.push_back({b, e});
    return e;
  };
  if (j >= t.size()) return j;
  if (IsQuote(t[j])) return maskString(j);
  if (t[j] != '{' && t[j] != '[') return maskWord(j);
  std::vector<char> open;  // the containers we are in
  size_t k = j;
  while (k < t.size()) {
    char c = t[k];
    if (c == '{' || c == '[') {
      open.push_back(c);
      ++k;
    } else if (c == '}' || c == ']') {
      if (!open.empty()) open.pop_back();
      ++k;
      if (open.empty()) break;
    } else if (IsWs(c) || c == ',' || c == ':') {
      ++k;
    } else if (IsQuote(c)) {
      size_t e = StringEnd(t, k);
      size_t after = SkipWs(t, e);
      bool isKey = !open.empty() && open.back() == '{' && after < t.size() && t[after] == ':';
      k = isKey && e - k <= kShortKey + 2 ? e : maskString(k);
    } else {
      k = maskWord(k);
    }
  }
  return k;
}

// Where the value of a token name that ends at raw index `i` begins, or
// nullopt when the name is not followed by a value (it is a value itself,
// or part of a longer word).
std::optional<size_t> ValueAfterName(std::string_view t, size_t i) {
  if (i < t.size() && !(IsQuote(t[i]) || IsWs(t[i]) || t[i] == '\\' || t[i] == ':' || t[i] == '='))
    return std::nullopt;
  while (i < t.size() && (IsQuote(t[i]) || IsWs(t[i]) || t[i] == '\\')) ++i;
  if (i < t.size() && (t[i] == ':' || t[i] == '=')) return SkipWs(t, i + 1);
  // A colon lost with the damage: a value that plainly starts here counts.
  if (i < t.size() && (t[i] == '{' || t[i] == '[')) return i;
  return std::nullopt;
}

bool NameAt(const std::string& d, size_t k) {
  if (k + kTokenName.size() > d.size()) return false;
  for (size_t n = 0; n < kTokenName.size(); ++n)
    if (std::tolower(static_cast<unsigned char>(d[k + n])) != kTokenName[n]) return false;
  return true;
}

}  // namespace

std::string RedactTokens(std::string_view t) {
  const Decoded d = DecodeAsciiEscapes(t);
  Ranges masks;  // [begin, end) of the raw text

  // The value after every token name, however it is quoted or spelled. A
  // name inside a text that was masked is looked at too (a lost quote may
  // have put the real member there); one inside an object or list that was
  // masked is not: everything there long enough to be a token is masked
  // already, and looking again would make the work grow with the square.
  size_t scannedTo = 0;  // end of the last object or list masked
  for (size_t k = 0; k < d.text.size(); ++k) {
    if (!NameAt(d.text, k) || d.from[k] < scannedTo) continue;
    const size_t nameEnd = d.from[k + kTokenName.size()];
    if (auto value = ValueAfterName(t, nameEnd)) {
      const size_t end = MaskValue(t, *value, masks);
      if (*value < t.size() && (t[*value] == '{' || t[*value] == '[')) scannedTo = end;
      k += kTokenName.size() - 1;
    }
  }

  // Anything shaped like a JSON web token (header.payload.signature).
  const std::string& x = d.text;
  for (size_t i = 0; i + 3 <= x.size();) {
    if (x.compare(i, 3, "eyJ") == 0 && (i == 0 || !IsB64Url(x[i - 1]))) {
      size_t k = i;
      int dots = 0;
      while (k < x.size() && (IsB64Url(x[k]) || x[k] == '.')) {
        if (x[k] == '.') ++dots;
        ++k;
      }
      if (dots >= 2) {
        masks.push_back({d.from[i], d.from[k]});
        i = k;
        continue;
      }
    }
    ++i;
  }

  std::sort(masks.begin(), masks.end());
  std::string out;
  out.reserve(t.size());
  size_t pos = 0;
  for (auto [b, e] : masks) {
    if (b >= pos) {
      out.append(t.substr(pos, b - pos));
      out += "***";
      pos = e;
    } else {
      pos = std::max(pos, e);  // overlaps the last mask: widen that one
    }
  }
  out.append(t.substr(std::min(pos, t.size())));
  return out;
}

}  // namespace quenby::tokenprotect
