#include "core/file/tokenprotect.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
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

std::mutex g_mu;  // guards the two below
std::optional<std::filesystem::path> g_keyDirOverride;
std::optional<std::pair<std::filesystem::path, Key>> g_cachedKey;

// What the save file holds for each token (plain -> protected text), from
// the last load or save: the fall-back when a token cannot be protected.
// Guarded by g_stateMu, as are the failure state below.
std::mutex g_stateMu;
std::unordered_map<std::string, std::string> g_fileForms;
std::optional<std::string> g_failure;  // the first failure of this run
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

std::optional<std::string> Unprotect(std::string_view stored) {
  if (!IsProtected(stored)) return std::nullopt;
  try {
    EnsureSodium();
    std::string_view b64 = stored.substr(kMark.size());
    std::string blob(b64.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(blob.data()), blob.size(), b64.data(),
                          b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len < kNonceBytes + kTagBytes)
      return std::nullopt;
    std::optional<Key> key = GetKey(false);
    if (!key) return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data());
    std::string plain(len - kNonceBytes - kTagBytes, '\0');
    unsigned long long plen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &plen, nullptr, nonce + kNonceBytes,
            len - kNonceBytes, reinterpret_cast<const unsigned char*>(kMark.data()), kMark.size(),
            nonce, key->data()) != 0)
      return std::nullopt;
    plain.resize(plen);
    return plain;
  } catch (const ProtectError&) {
    return std::nullopt;
  }
}

Value ProtectTokens(const Value& savedata) {
  Value out = savedata;
  ProtectTokensInPlace(out);
  return out;
}

void ProtectTokensInPlace(Value& out) {
  if (!out.is_object()) return;
  auto sys = out.find("app_system");
  if (sys == out.end() || !sys->is_object()) return;
  auto protectOne = [](Value& v) {
    if (v.is_string() && !IsProtected(v.get_ref<const std::string&>()))
      v = Protect(v.get_ref<const std::string&>());
  };
  if (auto cur = sys->find("current_access_token"); cur != sys->end()) protectOne(*cur);
  if (auto all = sys->find("access_token"); all != sys->end() && all->is_object())
    for (auto& [k, v] : all->items()) protectOne(v);
}

std::optional<std::string> ProtectTokensForSave(Value& out) {
  if (!out.is_object()) return std::nullopt;
  auto sys = out.find("app_system");
  if (sys == out.end() || !sys->is_object()) return std::nullopt;
  std::optional<std::string> why;
  std::unordered_map<std::string, std::string> forms;
  auto protectOne = [&](Value& v) {
    if (!v.is_string() || IsProtected(v.get_ref<const std::string&>())) return;
    std::string plain = v.get<std::string>();
    try {
      v = Protect(plain);
    } catch (const ProtectError& e) {
      if (!why) why = e.what();
      std::lock_guard<std::mutex> lock(g_stateMu);
      auto known = g_fileForms.find(plain);
      if (known != g_fileForms.end())
        v = known->second;
      else
        v = nullptr;  // never in the clear
    }
    if (v.is_string()) forms[plain] = v.get<std::string>();
  };
  if (auto cur = sys->find("current_access_token"); cur != sys->end()) protectOne(*cur);
  if (auto all = sys->find("access_token"); all != sys->end() && all->is_object())
    for (auto& [k, v] : all->items()) protectOne(v);
  std::lock_guard<std::mutex> lock(g_stateMu);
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

void UnprotectTokens(Value& savedata, std::vector<std::string>* failed) {
  if (!savedata.is_object()) return;
  auto sys = savedata.find("app_system");
  if (sys == savedata.end() || !sys->is_object()) return;
  auto unprotectOne = [&](Value& v, const std::string& where) {
    if (!v.is_string() || !IsProtected(v.get_ref<const std::string&>())) return;
    if (auto plain = Unprotect(v.get_ref<const std::string&>())) {
      std::lock_guard<std::mutex> lock(g_stateMu);
      g_fileForms[*plain] = v.get<std::string>();
      v = *plain;
    } else {
      v = nullptr;
      if (failed) failed->push_back(where);
    }
  };
  if (auto cur = sys->find("current_access_token"); cur != sys->end())
    unprotectOne(*cur, "app_system/current_access_token");
  if (auto all = sys->find("access_token"); all != sys->end() && all->is_object())
    for (auto& [k, v] : all->items()) unprotectOne(v, "app_system/access_token/" + k);
}

namespace {

// Index just past the JSON string that opens at `q` (a quotation mark), or
// the text's end when it is not closed.
size_t StringEnd(std::string_view t, size_t q) {
  size_t i = q + 1;
  while (i < t.size()) {
    if (t[i] == '\\')
      i += 2;
    else if (t[i] == '"')
      return i + 1;
    else
      ++i;
  }
  return t.size();
}

size_t SkipWs(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

bool IsB64Url(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool IsDelimiter(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' || c == '{' ||
         c == '}' || c == '[' || c == ']' || c == '"';
}

// Marks for masking every text and number of the JSON value that starts at
// `j` (a text, a bare word, or a whole object or list, possibly cut off by
// the end of a damaged file); object keys and null / true / false stay.
// Returns the index just past the value.
size_t MaskValue(std::string_view t, size_t j, std::vector<std::pair<size_t, size_t>>& masks) {
  auto maskString = [&](size_t q) {
    size_t e = StringEnd(t, q);
    size_t contentEnd = (e > q + 1 && t[e - 1] == '"') ? e - 1 : e;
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
  if (t[j] == '"') return maskString(j);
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
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':') {
      ++k;
    } else if (c == '"') {
      size_t e = StringEnd(t, k);
      size_t after = SkipWs(t, e);
      bool isKey = !open.empty() && open.back() == '{' && after < t.size() && t[after] == ':';
      k = isKey ? e : maskString(k);
    } else {
      k = maskWord(k);
    }
  }
  return k;
}

}  // namespace

std::string RedactTokens(std::string_view t) {
  // Ranges [begin, end) of the text to mask.
  std::vector<std::pair<size_t, size_t>> masks;
  for (size_t i = 0; i < t.size();) {
    if (t[i] != '"') {
      ++i;
      continue;
    }
    size_t e = StringEnd(t, i);
    std::string_view key = t.substr(i + 1, e > i + 1 ? e - i - 2 : 0);
    size_t j = SkipWs(t, e);
    bool isMember = j < t.size() && t[j] == ':';
    if (!isMember) {
      i = e;
      continue;
    }
    j = SkipWs(t, j + 1);
    if (key == "current_access_token" || key == "access_token")
      i = MaskValue(t, j, masks);
    else
      i = e;
  }
  std::string out;
  out.reserve(t.size());
  size_t pos = 0;
  for (auto [b, e] : masks) {
    if (b < pos) continue;
    out.append(t.substr(pos, b - pos));
    out += "***";
    pos = e;
  }
  out.append(t.substr(pos));

  // Anything shaped like a JSON web token (header.payload.signature).
  std::string res;
  res.reserve(out.size());
  for (size_t i = 0; i < out.size();) {
    if (out.compare(i, 3, "eyJ") == 0 && (i == 0 || !IsB64Url(out[i - 1]))) {
      size_t k = i;
      int dots = 0;
      while (k < out.size() && (IsB64Url(out[k]) || out[k] == '.')) {
        if (out[k] == '.') ++dots;
        ++k;
      }
      if (dots >= 2) {
        res += "***";
        i = k;
        continue;
      }
    }
    res += out[i++];
  }
  return res;
}

}  // namespace quenby::tokenprotect
