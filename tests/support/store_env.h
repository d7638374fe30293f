#pragma once
// A private data root and key folder for one test, so the store, the save
// file, the logs and the token key never touch the real home folder or the
// folder beside the test binary.
#include <filesystem>
#include <optional>

#include "core/file/savemanager.h"
#include "core/file/textfileio.h"
#include "core/file/tokenprotect.h"
#include "support/temp_dir.h"

namespace quenby::testing {

class StoreEnv {
 public:
  StoreEnv() {
    textfileio::SetAppPathForTesting(dir_.path() / "app");
    tokenprotect::SetKeyDirForTesting(dir_.path() / "config" / "QuenbyApp");
    savemanager::ResetStoreForTesting();
  }
  ~StoreEnv() {
    // No trailing write may still run the test's fault hook or write into
    // the folder while it goes.
    savemanager::SettleTrailingWriteForTesting();
    textfileio::SetSaveFaultForTesting(nullptr);
    tokenprotect::SetKeyDirForTesting(std::nullopt);
  }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path appPath() const { return dir_.path() / "app"; }
  std::filesystem::path dataDir() const { return appPath() / "QuenbyAppData"; }
  std::filesystem::path saveFile() const { return dataDir() / "quenbyappdata.json"; }
  std::filesystem::path keyDir() const { return dir_.path() / "config" / "QuenbyApp"; }

 private:
  TempDir dir_;
};

}  // namespace quenby::testing
