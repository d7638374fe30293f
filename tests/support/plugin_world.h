#pragma once
// A data folder with plugin folders, for tests that run real plugins end to
// end in the embedded interpreter.
#include <functional>
#include <string>
#include <vector>

#include "core/datamodel.h"
#include "support/temp_dir.h"

namespace quenby::testing {

class PluginWorld {
 public:
  // Points the data root at a fresh temporary folder, creates the data
  // folders and starts the interpreter.
  PluginWorld();
  // A folder `folder` under the plugin folder with a manifest naming
  // `name` and "main.py" holding `source`. `manifestExtra` is spliced into
  // the manifest object (e.g. R"("load": false)").
  void AddPlugin(const std::string& folder, const std::string& name, const std::string& source,
                 const std::string& manifestExtra = "");
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

// Polls `cond` every 10 ms for up to `seconds`; true once it held.
bool WaitUntil(const std::function<bool()>& cond, double seconds = 10);

// The in-app log entries whose lines contain `line` exactly.
std::vector<datamodel::LogModel> LogsWithLine(const std::string& line);

}  // namespace quenby::testing
