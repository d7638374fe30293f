/*
 * Runs a Python server as a child process and talks to it through files in a private temporary
 * directory. The constructor writes script.json, forks, and returns only once the child has
 * printed its port on a pipe. Later script changes replace that file under a higher generation
 * number, while requests() reads back the lines the server adds to requests.jsonl. The destructor
 * ends the child first and then removes the directory both sides share.
 */
#include "support/https_fake.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/storevalue.h"

namespace quenby::testing {
namespace {

std::string ServerScript() {
  // The environment variable wins over the path compiled in; a variable set to nothing counts as
  // unset.
  const char* src = std::getenv("QUENBY_SOURCE_DIR");
  std::string root = src && *src ? src : QUENBY_SOURCE_DIR;
  return root + "/tests/support/https_fake_server.py";
}

void WriteScript(const std::string& dir, int generation, bool record_bodies,
                 const std::vector<FakeAnswer>& script) {
  Value answers = Value::array();
  for (const auto& a : script) {
    Value headers = Value::array();
    for (const auto& [k, v] : a.headers) headers.push_back({k, v});
    answers.push_back({{"status", a.status},
                       {"body", a.body},
                       {"headers", headers},
                       {"coding", a.coding.empty() ? Value() : Value(a.coding)},
                       {"delay", a.delay},
                       {"trickle", a.trickle},
                       {"close", a.close},
                       {"stream_bytes", a.stream_bytes},
                       {"raw", a.raw ? Value(*a.raw) : Value()},
                       {"hold", a.hold}});
  }
  Value doc = {{"generation", generation}, {"answers", answers}, {"record_bodies", record_bodies}};
  // Written whole and renamed, so the server never reads half a script.
  std::string tmp = dir + "/script.json.tmp";
  {
    // This inner block closes the stream, which flushes it, before the rename below puts the file
    // in place.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << doc.dump();
  }
  std::filesystem::rename(tmp, dir + "/script.json");
}

std::string DecodeBase64(const std::string& text) {
  // Base64 text is longer than the bytes it stands for (4 characters give at most 3), so its own
  // length is room enough; the real length is set afterwards.
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("fake server recorded a bad body");
  out.resize(len);
  return out;
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Unequal lengths are ruled out first, so the loop below can index both strings with one
    // counter.
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return v;
  }
  return "";
}

HttpsFake::HttpsFake(std::vector<FakeAnswer> script, Mode mode) : mode_(mode) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quenby_fake_XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so tmpl must be a writable string.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  script_ = script;
  WriteScript(dir_, generation_, record_bodies_, script_);

  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the server. The copy that dup2 makes on
  // standard output does not carry the flag, so that one survives execv.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // These strings are built before the fork, because a child forked from a threaded process should
  // not allocate memory before it calls execv.
  std::string script_path = ServerScript();
  std::string script_file = dir_ + "/script.json";
  const char* mode_arg = mode == Mode::kHttps     ? "https"
                         : mode == Mode::kWrongCa ? "wrong-ca"
                                                  : "http";
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // The server must not outlive a test that crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal will come; a changed parent id
    // shows that case.
    if (getppid() != parent) _exit(1);
    dup2(fds[1], STDOUT_FILENO);
    const char* argv[] = {"/usr/bin/python3",
                          script_path.c_str(),
                          "--dir",
                          dir_.c_str(),
                          "--script",
                          script_file.c_str(),
                          "--mode",
                          mode_arg,
                          nullptr};
    execv(argv[0], const_cast<char* const*>(argv));
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, and the parent sees the pipe close.
    _exit(127);
  }
  // With the parent's write end closed, a child that dies gives end of file at once instead of
  // leaving poll to wait out the deadline.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    throw std::runtime_error("fork failed");
  }
  pid_ = pid;
  std::string line;
  // One deadline covers the whole line: it may arrive in several reads, and each poll gets only
  // the time that is left.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    char buf[64];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, n);
  }
  close(fds[0]);
  if (line.rfind("PORT ", 0) != 0) {
    // The destructor does not run when a constructor throws, so the child is killed and reaped
    // here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("fake server did not start");
  }
  // For "PORT 40123" the number starts at index 5, and atoi stops at the line feed.
  port_ = std::atoi(line.c_str() + 5);
}

HttpsFake::~HttpsFake() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Waiting reaps the child and makes sure it no longer writes into the directory removed below.
    // The error_code form keeps the removal from throwing out of a destructor.
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void HttpsFake::SetScript(const std::vector<FakeAnswer>& script) {
  script_ = script;
  WriteScript(dir_, ++generation_, record_bodies_, script_);
}

void HttpsFake::SetRecordBodies(bool on) {
  record_bodies_ = on;
  // The answers are unchanged, but the higher generation still marks this as a new script.
  WriteScript(dir_, ++generation_, record_bodies_, script_);
}

void HttpsFake::ReleaseHeld() const { std::ofstream(dir_ + "/release").put('1'); }

std::string HttpsFake::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string HttpsFake::url(std::string_view path) const {
  return std::string(mode_ == Mode::kHttp ? "http://" : "https://") + host() + std::string(path);
}

std::string HttpsFake::ca_file() const { return dir_ + "/ca.pem"; }

void HttpsFake::TrustForThisProcess() const {
  // The last argument 1 overwrites a value already set, and nothing here puts the old one back, so
  // the settings stay for the rest of the process.
  setenv("CURL_CA_BUNDLE", ca_file().c_str(), 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

std::vector<RecordedRequest> HttpsFake::requests() const {
  std::vector<RecordedRequest> out;
  // The whole file is read again on each call. If it does not exist yet, the first getline fails
  // and the result is empty.
  std::ifstream in(dir_ + "/requests.jsonl", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Value v;
    try {
      v = Value::parse(line);
    } catch (const std::exception&) {
      break;  // a line still being written
    }
    RecordedRequest r;
    r.method = v["method"];
    r.path = v["path"];
    r.version = v["version"];
    for (const auto& h : v["headers"]) r.headers.emplace_back(h[0], h[1]);
    r.body = DecodeBase64(v["body_b64"]);
    // A record without body_length falls back to the size of the decoded body.
    r.body_length = v.value("body_length", r.body.size());
    out.push_back(std::move(r));
  }
  return out;
}

bool HttpsFake::WaitForRequests(size_t n, double timeout_seconds) const {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
  // The count is checked before the clock, so even a time-out of 0 looks once.
  while (requests().size() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quenby::testing
