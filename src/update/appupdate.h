#pragma once
// The update check run once at start-up. It is a stub for now: it neither
// contacts a server nor compares versions, so no update is ever reported and
// the update notice window stays closed.

namespace quenby::appupdate {

// Prints "UpdateCheck ok" on standard output and returns. Never fails.
void UpdateCheck();

}  // namespace quenby::appupdate
