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
// The key folder made this user's alone in this run.
std::optional<std::filesystem::path>& g_privateKeyDir = *new std::optional<std::filesystem::path>;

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
// What the newest save that protected or failed to protect a token found,
// until the store takes it to say.
std::optional<ProtectOutcome>& g_outcome = *new std::optional<ProtectOutcome>;
std::atomic<bool> g_outcomeUntaken{false};  // lets the usual "nothing" skip the lock

void EnsureSodium() {
  static const int rc = sodium_init();
  if (rc < 0) throw ProtectError("libsodium could not be initialised");
}

// "<what> <p>: <the system's reason>"; briefly "<brief>: <reason>".
ProtectError ErrnoFailure(const std::string& what, const std::filesystem::path& p,
                          const std::string& brief) {
  const std::string err = std::strerror(errno);
  return ProtectError(what + " " + p.string() + ": " + err, brief + ": " + err, p);
}

// Reads a key file; nullopt when it does not exist. Throws on a file that
// exists but is not a proper key (wrong size, not a regular file).
std::optional<Key> ReadKeyFile(const std::filesystem::path& p) {
  // Non-blocking: a FIFO in the key's place must not hang the save.
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    // A symbolic link in the key's place is never followed: say it is one,
    // as a folder is said as one, not the system's "too many levels".
    const int err = errno;
    struct stat lst {};
    if (err == ELOOP && ::lstat(p.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
      throw ProtectError("cannot open key file " + p.string() + ": Is a symbolic link",
                         "cannot open the key file: Is a symbolic link", p);
    errno = err;
    throw ErrnoFailure("cannot open key file", p, "cannot open the key file");
  }
  struct stat st {};
  Key key{};
  ssize_t n = -1;
  const bool stated = ::fstat(fd, &st) == 0;
  if (stated && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeyBytes))
    n = ::read(fd, key.data(), key.size());
  ::close(fd);
  // A folder in the key's place opens like a file: say so, as the system
  // would, rather than blame the key's size.
  if (stated && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    throw ErrnoFailure("cannot open key file", p, "cannot open the key file");
  }
  if (stated && !S_ISREG(st.st_mode))
    throw ProtectError("key file " + p.string() + " is not a regular file",
                       "the key file is not a regular file", p);
  if (n != static_cast<ssize_t>(kKeyBytes))
    throw ProtectError(
        "key file " + p.string() + " is not a " + std::to_string(kKeyBytes) + "-byte key",
        "the key file is not a " + std::to_string(kKeyBytes) + "-byte key", p);
  return key;
}

// Makes the key folder (0700) and a new key file (0600) unless one exists.
// The key is written to a temporary file and linked into place, so another
// process never reads a half-written key and an existing key is never
// replaced. A failure names the key file or its folder, never the temporary
// file: its name changes with every try, and a reason that differed by it
// alone would be said again as a new one.
Key CreateKey(const std::filesystem::path& dir, const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    throw ProtectError("cannot create key folder " + dir.string() + ": " + ec.message(),
                       "cannot create the key folder: " + ec.message(), dir);
  ::chmod(dir.c_str(), 0700);
  if (auto existing = ReadKeyFile(p)) return *existing;

  Key key{};
  randombytes_buf(key.data(), key.size());
  std::string tmpl = (dir / ".token.key.XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw ErrnoFailure("cannot create key file in", dir, "cannot create a key file");
  int err = 0;
  if (::fchmod(fd, 0600) != 0) {
    err = errno;
  } else if (ssize_t n = ::write(fd, key.data(), key.size());
             n != static_cast<ssize_t>(key.size())) {
    err = n < 0 ? errno : ENOSPC;  // a short write: the disk filled up
  } else if (::fsync(fd) != 0) {
    err = errno;
  }
  ::close(fd);
  if (err != 0) {
    ::unlink(tmpl.c_str());
    errno = err;
    throw ErrnoFailure("cannot write key file", p, "cannot write the key file");
  }
  int rc = ::link(tmpl.c_str(), p.c_str());
  int linkErr = errno;
  ::unlink(tmpl.c_str());
  if (rc != 0) {
    if (linkErr == EEXIST) {
      if (auto existing = ReadKeyFile(p)) return *existing;
    }
    errno = linkErr;
    throw ErrnoFailure("cannot create key file", p, "cannot create the key file");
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

// The key as the key file holds it now, never one remembered from an
// earlier read: a sync of the config folder from another machine may put
// another key (or something that is no key) in its place while the app
// runs, by rename or by writing it in place, and tokens protected with a key
// that is no longer there could never be read again. Reading its 32 bytes
// costs a few system calls, once per save or load (PassKey); comparing the
// file's identity instead would miss a rewrite within the clock tick of the
// last read, as the file's times are no finer than that.
std::optional<Key> GetKey(bool create) {
  std::lock_guard<std::mutex> lock(g_mu);
  std::filesystem::path dir = g_keyDirOverride ? *g_keyDirOverride : DefaultKeyDir();
  if (dir.empty()) throw ProtectError("no home folder for the key of access tokens");
  std::filesystem::path p = dir / "token.key";
  if (!create) return ReadKeyFile(p);
  // The folder is made this user's alone once a run, also when the key is
  // there already; a key removed while running is made again before the
  // next protection, so the file never holds tokens under a key that is gone.
  if (g_privateKeyDir != dir) {
    Key key = CreateKey(dir, p);
    g_privateKeyDir = dir;
    return key;
  }
  if (std::optional<Key> key = ReadKeyFile(p)) return key;
  return CreateKey(dir, p);
}

// The key for one save or load: looked up at its first need and kept for the
// rest of it, a failure too, so every token of it has the same key or the
// same reason and the file is read once.
class PassKey {
 public:
  explicit PassKey(bool create) : create_(create) {}
  // nullopt when there is no key file (only when not creating). Throws
  // ProtectError, the same each time.
  const std::optional<Key>& Get() {
    if (!looked_) {
      looked_ = true;
      try {
        key_ = GetKey(create_);
      } catch (const ProtectError& e) {
        error_ = e;
      }
    }
    if (error_) throw *error_;
    return key_;
  }

 private:
  bool create_;
  bool looked_ = false;
  std::optional<Key> key_;
  std::optional<ProtectError> error_;
};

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
    g_privateKeyDir.reset();
  }
  std::lock_guard<std::mutex> lock(g_stateMu);
  g_fileForms.clear();
  g_places.clear();
  g_outcome.reset();
  g_outcomeUntaken = false;
}

bool IsProtected(std::string_view stored) { return stored.substr(0, kMark.size()) == kMark; }

namespace {

std::string ProtectWith(PassKey& passKey, std::string_view plain) {
  EnsureSodium();
  const std::optional<Key>& key = passKey.Get();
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

}  // namespace

std::string Protect(std::string_view plain) {
  PassKey key(true);
  return ProtectWith(key, plain);
}

namespace {

std::optional<std::string> UnprotectOrSayWhy(std::string_view stored, PassKey& passKey,
                                             Reason* reason) {
  auto fail = [reason](std::string why, std::string brief = "",
                       std::filesystem::path file = {}) -> std::optional<std::string> {
    if (reason) *reason = ProtectError(why, std::move(brief), std::move(file)).reason();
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
    const std::optional<Key>& key = passKey.Get();
    const std::filesystem::path keyFile = KeyDir() / "token.key";
    if (!key) return fail("no key file " + keyFile.string(), "no key file", keyFile);
    const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data());
    std::string plain(len - kNonceBytes - kTagBytes, '\0');
    unsigned long long plen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &plen, nullptr, nonce + kNonceBytes,
            len - kNonceBytes, reinterpret_cast<const unsigned char*>(kMark.data()), kMark.size(),
            nonce, key->data()) != 0) {
      const std::string why =
          " does not open it (saved under another user's or machine's key, or damaged)";
      return fail("the key " + keyFile.string() + why, "the key" + why, keyFile);
    }
    plain.resize(plen);
    return plain;
  } catch (const ProtectError& e) {
    if (reason) *reason = e.reason();
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> Unprotect(std::string_view stored, std::string* why) {
  Reason reason;
  PassKey key(false);
  std::optional<std::string> plain = UnprotectOrSayWhy(stored, key, why ? &reason : nullptr);
  if (!plain && why) *why = std::move(reason.why);
  return plain;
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
  PassKey key(true);
  ForEachTokenPlace(out, [&key](Value& v, const std::string&) {
    if (v.is_string() && !IsProtected(v.get_ref<const std::string&>()))
      v = ProtectWith(key, v.get_ref<const std::string&>());
  });
}

std::optional<std::string> ProtectTokensForSave(Value& out) {
  std::optional<Reason> why;
  bool protectedOne = false;
  bool lost = false;
  std::unordered_map<std::string, std::string> forms;
  std::unordered_map<std::string, Place> places;
  // The key the key file holds at this save: one that changed since the
  // last save protects from now on, and one that became unusable leaves
  // the tokens as the file holds them.
  PassKey key(true);
  std::lock_guard<std::mutex> lock(g_stateMu);
  ForEachTokenPlace(out, [&](Value& v, const std::string& where) {
    auto before = g_places.find(where);
    const bool unchanged = before != g_places.end() && before->second.storeValue == v;
    Value stored = v;
    if (v.is_string() && !IsProtected(v.get_ref<const std::string&>())) {
      std::string plain = v.get<std::string>();
      try {
        v = ProtectWith(key, plain);
        protectedOne = true;
      } catch (const ProtectError& e) {
        if (!why) why = e.reason();
        if (unchanged) {
          v = before->second.fileValue;  // what the file holds: never less
        } else if (auto known = g_fileForms.find(plain); known != g_fileForms.end()) {
          v = known->second;
        } else {
          v = nullptr;  // never in the clear
        }
        // Also for a token written as null by an earlier save of this run:
        // it is still lost at exit.
        if (v.is_null()) lost = true;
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
  // A save with nothing to protect tells nothing about the key.
  if (why || protectedOne) {
    g_outcome = ProtectOutcome{why, lost};
    g_outcomeUntaken.store(true, std::memory_order_release);
  }
  if (!why) return std::nullopt;
  return why->why;
}

std::optional<ProtectOutcome> TakeProtectOutcome() {
  if (!g_outcomeUntaken.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard<std::mutex> lock(g_stateMu);
  g_outcomeUntaken.store(false, std::memory_order_relaxed);
  return std::exchange(g_outcome, std::nullopt);
}

namespace {
// A token's place as it may be said: an entry's key comes from the file and
// is masked as the dump masks it.
std::string Said(const std::string& where) {
  constexpr std::string_view kEntries = "app_system/access_token/";
  if (where.compare(0, kEntries.size(), kEntries) != 0) return where;
  return std::string(kEntries) +
         RedactTokensForLog(std::string_view(where).substr(kEntries.size()));
}
}  // namespace

void UnprotectTokens(Value& savedata, std::vector<Unreadable>* failed) {
  PassKey key(false);
  std::lock_guard<std::mutex> lock(g_stateMu);
  g_places.clear();
  ForEachTokenPlace(savedata, [&](Value& v, const std::string& where) {
    if (!v.is_string()) return;
    Value fileValue = v;
    if (IsProtected(v.get_ref<const std::string&>())) {
      Reason why;
      if (auto plain = UnprotectOrSayWhy(v.get_ref<const std::string&>(), key, &why)) {
        g_fileForms[*plain] = v.get<std::string>();
        v = *plain;
      } else {
        v = nullptr;
        if (failed) failed->push_back({Said(where), why});
      }
    }
    g_places[where] = Place{v, std::move(fileValue)};
  });
}

}  // namespace quenby::tokenprotect
