/*
 * Prepares a data folder for the embedded interpreter, fills it with plugins and watches for their
 * effects. The data root is redirected before the folders are created, so they land in the
 * temporary one. AddPlugin only writes files.
 */
#include "support/plugin_world.h"

#include <chrono>
#include <thread>

#include "core/file/textfileio.h"
#include "core/logmanager.h"
#include "core/pyembed.h"

namespace quenby::testing {

PluginWorld::PluginWorld() {
  textfileio::SetAppPathForTesting(dir_.path());
  textfileio::fileExsitCheck();
  pyembed::Start();
}

void PluginWorld::AddPlugin(const std::string& folder, const std::string& name,
                            const std::string& source, const std::string& manifestExtra) {
  const auto base = textfileio::PLUGIN_PATH() / folder;
  Value manifest = {{"plugin_name", name}, {"plugin_file", "main.py"}};
  std::string text = manifest.dump();
  // Reopens the object by dropping its last brace: {"a":1} with "load": false becomes
  // {"a":1,"load": false}.
  if (!manifestExtra.empty()) text = text.substr(0, text.size() - 1) + "," + manifestExtra + "}";
  WriteFileText(base / "plugin.json", text);
  WriteFileText(base / "main.py", source);
}

bool WaitUntil(const std::function<bool()>& cond, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Catches a condition that came true during the last sleep, and tests it once even when
  // `seconds` is 0.
  return cond();
}

std::vector<datamodel::LogModel> LogsWithLine(const std::string& line) {
  std::vector<datamodel::LogModel> out;
  for (const auto& entry : logmanager::CachedLogs()) {
    for (const auto& text : entry.LineTexts()) {
      if (text == line) {
        out.push_back(entry);
        // Stops at the first match so an entry repeating the line is returned once.
        break;
      }
    }
  }
  return out;
}

}  // namespace quenby::testing
