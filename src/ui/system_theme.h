#pragma once
// The desktop's light/dark preference, which the appearance mode "system"
// follows on Linux.
//
// Asking the desktop means running `gsettings` (tens of milliseconds on a
// quiet machine, far more under load), so it is asked at most once a run,
// and start-up begins the question early so that the answer is ready by the
// time the first colour is resolved. The answer is not refreshed during the
// run: a change of the desktop setting is followed at the next start.
//
// Thread-safety: both functions may be called from any thread, any number
// of times.
#include <string>
#include <vector>

namespace quenby::ui {

// Begins the question without waiting for it: when GTK_THEME ends in ":dark"
// (any letter case) the answer is dark at once and nothing is run; otherwise
// `gsettings get org.gnome.desktop.interface color-scheme` starts (a fixed
// command line, no shell, its errors discarded). Later calls do nothing.
void BeginSystemDarkQuery();

// The answer: dark when GTK_THEME says so or the desktop's colour scheme is
// "prefer-dark"; light when it says otherwise or cannot be asked. Begins the
// question if nobody has; the first call waits for the command to end,
// later calls return the same answer at once.
bool SystemDarkAnswer();

// Tests only: the command run instead of gsettings (argv, looked up on PATH;
// empty restores gsettings), for questions begun afterwards; and forgetting
// the answer, so that the next call asks again.
void SetSystemDarkCommandForTesting(std::vector<std::string> argv);
void ResetSystemDarkQueryForTesting();

}  // namespace quenby::ui
