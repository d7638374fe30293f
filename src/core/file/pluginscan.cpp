// The plugin folder scan of the text-file layer (textfileio.h).
#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "core/console.h"
#include "core/file/posixfile.h"
#include "core/file/savejson.h"
#include "core/file/textfileio.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace quenby::textfileio {
namespace {

// A manifest of exactly 4,194,304 bytes is still read; one byte more makes ReadRegularFile throw,
// and the folder is skipped.
constexpr size_t kMaxManifestBytes = 4u << 20;
constexpr size_t kMaxSourceBytes = 64u << 20;

// Source file of a plugin: plugin_file must name a file inside the folder.
fs::path ConfinedSourcePath(const fs::path& folder, const std::string& pluginFile) {
  if (pluginFile.empty()) throw FileError("plugin_file is empty");
  fs::path rel(pluginFile);
  // Joining would otherwise drop the folder: folder / "/etc/hostname" is just /etc/hostname.
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
    throw FileError("plugin_file must be a path inside the plugin folder: " + pluginFile);
  // Whole parts are compared, so "..main.py" passes, while "src/../main.py" is refused although it
  // would end inside the folder.
  for (const auto& part : rel)
    if (part == "..")
      throw FileError("plugin_file must be a path inside the plugin folder: " + pluginFile);
  std::error_code ec;
  fs::path base = fs::canonical(folder, ec);
  if (ec) throw FileError("cannot resolve " + folder.string() + ": " + ec.message());
  // Links are followed here, but a missing last part is no error, so an absent source is reported
  // when ReadRegularFile tries to open it.
  fs::path resolved = fs::weakly_canonical(folder / rel, ec);
  if (ec) throw FileError("cannot resolve " + (folder / rel).string() + ": " + ec.message());
  // Compared part by part, not as text: with the base /p/good, the path /p/good2/m.py differs at
  // "good2" and is refused. A path that ends where the base ends, as "." does, is the folder
  // itself and is refused too.
  auto [b, r] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  if (b != base.end() || r == resolved.end())
    throw FileError("plugin_file leads outside the plugin folder: " + pluginFile);
  return folder / rel;
}

}  // namespace

// Records come back in the order the file system lists the folders, so callers cannot rely on a
// sorted result. A record is added only as the last step, after its source was read, so none is
// half filled.
std::vector<datamodel::RawPluginData> loadRawPluginData() {
  console::PrintLine("loadRawPluginData");
  std::vector<datamodel::RawPluginData> result;
  std::vector<fs::path> entries;
  std::error_code ec;
  const fs::path& base = PLUGIN_PATH();
  fs::directory_iterator it(base, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      console::PrintLine("loadRawPluginData: cannot list " + base.string() + ": " + ec.message());
    return result;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      console::PrintLine("loadRawPluginData: cannot list " + base.string() + ": " + ec.message());
      break;
    }
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    try {
      std::error_code e2;
      if (!fs::is_directory(entry, e2)) throw FileError("not a plugin folder");
      fs::path manifestPath = entry / "plugin.json";
      std::string text = ReadRegularFile(manifestPath, kMaxManifestBytes);
      // A byte-order mark is valid UTF-8, so the check below would let it through.
      if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        throw FileError(manifestPath.string() + " begins with a byte-order mark");
      if (!util::IsValidUtf8(text)) throw FileError(manifestPath.string() + " is not valid UTF-8");
      Value manifest;
      try {
        manifest = savejson::Parse(text);
      } catch (const savejson::ParseError& pe) {
        throw FileError(manifestPath.string() + ": invalid JSON: " + pe.what());
      }
      datamodel::RawPluginData rec = datamodel::RawPluginData::FromDict(manifest);
      // Set after FromDict, as exec_code is, so values for these two in the manifest are
      // overwritten.
      rec.plugin_filepath = entry.string();
      fs::path source = ConfinedSourcePath(entry, rec.plugin_file);
      // Read whatever the manifest's load says, so a switched-off plugin without its source is
      // skipped as well.
      std::string code = ReadRegularFile(source, kMaxSourceBytes);
      if (!util::IsValidUtf8(code)) throw FileError(source.string() + " is not valid UTF-8");
      rec.exec_code = std::move(code);
      result.push_back(std::move(rec));
    } catch (const std::exception& e) {
      console::PrintLine("loadRawPluginData: skipped " + entry.string() + ": " + e.what());
    }
  }
  return result;
}

}  // namespace quenby::textfileio
