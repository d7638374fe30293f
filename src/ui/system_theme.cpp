#include "ui/system_theme.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>

extern char** environ;

namespace quenby::ui {
namespace {

enum class State { kNotBegun, kRunning, kDone };

std::mutex g_mu;
State g_state = State::kNotBegun;
pid_t g_pid = -1;
int g_fd = -1;  // read end of the command's standard output
bool g_dark = false;
std::vector<std::string> g_command;  // tests' stand-in for gsettings

bool GtkThemeIsDark() {
  const char* gtk = std::getenv("GTK_THEME");
  if (!gtk) return false;
  std::string t(gtk);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t.size() >= 5 && t.compare(t.size() - 5, 5, ":dark") == 0;
}

// Starts the command with its output on a pipe. Leaves g_state kDone (light)
// when it cannot be started. g_mu held.
void BeginLocked() {
  if (GtkThemeIsDark()) {
    g_dark = true;
    g_state = State::kDone;
    return;
  }
  g_dark = false;
  g_state = State::kDone;
  std::vector<std::string> words = g_command;
  if (words.empty()) words = {"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // Close-on-exec, so no other child the process starts keeps the write end
  // open (the read would then never see its end).
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return;
  }
  g_pid = pid;
  g_fd = fds[0];
  g_state = State::kRunning;
}

// Reads the command's whole output, reaps it and keeps the answer. g_mu held.
void CollectLocked() {
  std::string out;
  char buf[256];
  for (;;) {
    const ssize_t n = read(g_fd, buf, sizeof buf);
    if (n > 0) {
      if (out.size() < 4096) out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(g_fd);
  g_fd = -1;
  while (waitpid(g_pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  g_pid = -1;
  g_dark = out.find("prefer-dark") != std::string::npos;
  g_state = State::kDone;
}

}  // namespace

void BeginSystemDarkQuery() {
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_state == State::kNotBegun) BeginLocked();
}

bool SystemDarkAnswer() {
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_state == State::kNotBegun) BeginLocked();
  if (g_state == State::kRunning) CollectLocked();
  return g_dark;
}

void SetSystemDarkCommandForTesting(std::vector<std::string> argv) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_command = std::move(argv);
}

void ResetSystemDarkQueryForTesting() {
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_state == State::kRunning) CollectLocked();
  g_state = State::kNotBegun;
  g_dark = false;
}

}  // namespace quenby::ui
