// The plugin folder scan over a fixture tree of good and bad plugin folders.
#include <gtest/gtest.h>

#include <map>

#include "core/file/textfileio.h"
#include "support/store_env.h"

namespace quenby::textfileio {
namespace {

namespace fs = std::filesystem;
using testing::StoreEnv;
using testing::WriteFileText;

// Without a file name only the manifest is written, which gives a folder whose source is missing.
void Plugin(const fs::path& dir, const std::string& manifest, const std::string& file = "",
            const std::string& code = "") {
  WriteFileText(dir / "plugin.json", manifest);
  if (!file.empty()) WriteFileText(dir / file, code);
}

// Builds six folders that must load and sixteen entries that must not, scans once, then checks
// both sides: the records by folder, and the console output by its lines.
TEST(PluginScan, FixtureTree) {
  StoreEnv env;
  fs::path base = env.dataDir() / "plugin";
  Plugin(base / "good", R"({"plugin_name": "Good", "plugin_file": "main.py", "extra": 1})",
         "main.py", "print('hi')\n");
  // A source in a subfolder is allowed; only leaving the plugin folder is not.
  Plugin(base / "nested", R"({"plugin_name": "Nested", "plugin_file": "src/run.py"})", "src/run.py",
         "x = 1\n");
  // A switched-off plugin is still returned with load false; leaving it out is not the scan's
  // task.
  Plugin(base / "off", R"({"plugin_name": "Off", "plugin_file": "m.py", "load": false})", "m.py",
         "pass\n");
  // Neither a repeated plugin_name nor a leading dot in the folder name keeps a plugin out, so
  // both of these count.
  Plugin(base / "dup1", R"({"plugin_name": "Dup", "plugin_file": "m.py"})", "m.py", "a\n");
  Plugin(base / ".dup2", R"({"plugin_name": "Dup", "plugin_file": "m.py"})", "m.py", "b\n");
  // The "old" values must lose to the source text and folder path that the scan fills in.
  Plugin(
      base / "loader-fields",
      R"({"plugin_name": "LF", "plugin_file": "m.py", "exec_code": "old", "plugin_filepath": "old"})",
      "m.py", "new\n");

  // Each of these is skipped with a console line of its own.
  std::map<std::string, std::string> bad;
  // Only the keys of the map are checked later; the manifest stored beside each is not looked at.
  auto addBad = [&](const std::string& name, const std::string& manifest,
                    const std::string& file = "", const std::string& code = "") {
    Plugin(base / name, manifest, file, code);
    bad[name] = manifest;
  };
  addBad("empty-manifest", "{}");
  // The same manifest with an m.py beside it would load, as "off" does; the missing source is the
  // only fault.
  addBad("off-no-source", R"({"plugin_name": "O2", "plugin_file": "m.py", "load": false})");
  addBad("bom", "\xEF\xBB\xBF{\"plugin_name\": \"B\", \"plugin_file\": \"m.py\"}", "m.py", "x");
  addBad("array", "[1]");
  addBad("load-list", R"({"plugin_name": "L", "plugin_file": "m.py", "load": [1]})", "m.py", "x");
  addBad("name-list", R"({"plugin_name": ["x"], "plugin_file": "m.py"})", "m.py", "x");
  addBad("not-utf8", "{\"plugin_name\": \"\xff\", \"plugin_file\": \"m.py\"}", "m.py", "x");
  addBad("bad-json", "{\"plugin_name\": ", "m.py", "x");
  addBad("source-not-utf8", R"({"plugin_name": "S", "plugin_file": "m.py"})", "m.py", "\xff\xfe");
  // Points at a file that exists, so the refusal comes from the path check and not from a failed
  // open.
  addBad("escape-dotdot", R"({"plugin_name": "E", "plugin_file": "../good/main.py"})");
  addBad("escape-absolute", R"({"plugin_name": "A", "plugin_file": "/etc/hostname"})");
  addBad("escape-symlink", R"({"plugin_name": "Y", "plugin_file": "link.py"})");
  // Made after addBad, which writes the folder the link goes into. The name "link.py" itself looks
  // harmless; only the resolved path, inside "good", shows that it leaves its folder.
  fs::create_symlink(base / "good" / "main.py", base / "escape-symlink" / "link.py");
  addBad("source-is-folder", R"({"plugin_name": "F", "plugin_file": "dir"})");
  // This path lies inside the plugin folder and passes the confinement check; ReadRegularFile then
  // refuses it because a folder is not a regular file.
  fs::create_directories(base / "source-is-folder" / "dir");
  fs::create_directories(base / "manifest-is-folder" / "plugin.json");
  bad["manifest-is-folder"] = "";
  fs::create_directories(base / "no-manifest");
  bad["no-manifest"] = "";
  WriteFileText(base / "stray-file.txt", "not a folder");
  bad["stray-file.txt"] = "";

  ::testing::internal::CaptureStdout();
  std::vector<datamodel::RawPluginData> got = loadRawPluginData();
  std::string out = ::testing::internal::GetCapturedStdout();

  // Keyed by folder name because two records share the plugin name "Dup".
  std::map<std::string, datamodel::RawPluginData> byFolder;
  for (const auto& r : got) byFolder.emplace(fs::path(r.plugin_filepath).filename(), r);
  ASSERT_EQ(got.size(), 6u) << out;
  EXPECT_EQ(byFolder.at("good").plugin_name, "Good");
  EXPECT_EQ(byFolder.at("good").exec_code, "print('hi')\n");
  EXPECT_EQ(byFolder.at("good").plugin_filepath, (base / "good").string());
  EXPECT_TRUE(byFolder.at("good").load);
  EXPECT_EQ(byFolder.at("nested").exec_code, "x = 1\n");
  EXPECT_FALSE(byFolder.at("off").load);
  EXPECT_EQ(byFolder.at("dup1").plugin_name, "Dup");
  EXPECT_EQ(byFolder.at(".dup2").plugin_name, "Dup");
  EXPECT_EQ(byFolder.at("loader-fields").exec_code, "new\n");
  EXPECT_EQ(byFolder.at("loader-fields").plugin_filepath, (base / "loader-fields").string());

  EXPECT_EQ(out.rfind("loadRawPluginData\n", 0), 0u);
  // The order of the scan is not fixed, so each line is searched for anywhere in the output. The
  // colon ends the name, so a longer path that begins the same does not match.
  for (const auto& [name, manifest] : bad)
    EXPECT_NE(out.find((base / name).string() + ":"), std::string::npos) << name;
  // One opening line and one for each of the sixteen bad entries make 17, so a good folder that
  // also printed something would fail here.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + static_cast<long>(bad.size())) << out;
}

// A missing folder and an empty one look the same to the caller: no records, and no console line
// beyond the opening one.
TEST(PluginScan, MissingOrEmptyFolder) {
  StoreEnv env;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(loadRawPluginData().empty());
  fs::create_directories(env.dataDir() / "plugin");
  EXPECT_TRUE(loadRawPluginData().empty());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "loadRawPluginData\nloadRawPluginData\n");
}

}  // namespace
}  // namespace quenby::textfileio
