/*
 * Creates a uniquely named folder, redirects the data root to it, then creates the data folders
 * there; destruction settles pending writes before deleting.
 */
#include "support/temp_app_dir.h"

#include <stdlib.h>

#include <stdexcept>

#include "core/file/savemanager.h"
#include "core/file/textfileio.h"

namespace quenby::testing {

TempAppDir::TempAppDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quenby_app_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  textfileio::SetAppPathForTesting(path_);
  textfileio::fileExsitCheck();
}

TempAppDir::~TempAppDir() {
  savemanager::SettleTrailingWriteForTesting();  // nothing writes into it while it goes
  // Takes removal errors here, so the destructor does not throw them.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace quenby::testing
