// The tree's floors, bottom up: util, then platform and ui (libraries that
// know nothing of this app), core (the engine), lib and update, main (the
// app and its screens). A source file may include its own floor and the
// floors below it, never one above: what a floor offers upward goes through
// an interface it owns (plugin host, wait hooks, icon hook, error log).
// Tests may reach up, as they wire the real app together.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Folder under src/ -> its floor.
const std::map<std::string, int> kFloors = {
    {"util", 0}, {"platform", 1}, {"ui", 1}, {"core", 2}, {"lib", 3}, {"update", 3}, {"main", 4},
};

std::optional<int> FloorOf(const std::string& folder) {
  auto it = kFloors.find(folder);
  if (it == kFloors.end()) return std::nullopt;
  return it->second;
}

// May a file in top folder `from` include a header of top folder `to`?
// Unknown folders (system headers, tests/support) are not ours to judge.
bool Allowed(const std::string& from, const std::string& to) {
  if (from == to) return true;
  auto f = FloorOf(from), t = FloorOf(to);
  if (!f || !t) return true;
  return *t < *f;
}

// The top folders named by `#include "folder/..."` lines of `text`.
std::vector<std::string> IncludedFolders(const std::string& text) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*"([A-Za-z0-9_]+)/)");
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, kInclude)) out.push_back(m[1]);
  }
  return out;
}

TEST(Layers, RuleTable) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "core", true},     {"main", "lib", true},       {"lib", "ui", true},
      {"core", "platform", true}, {"core", "ui", true},        {"platform", "util", true},
      {"core", "core", true},     {"core", "main", false},     {"core", "lib", false},
      {"ui", "core", false},      {"platform", "core", false}, {"ui", "platform", false},
      {"lib", "main", false},     {"util", "platform", false}, {"main", "support", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Allowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
  EXPECT_EQ(IncludedFolders("#include <vector>\n#include \"core/x.h\"\n  # include \"ui/y.h\"\n"),
            (std::vector<std::string>{"core", "ui"}));
}

TEST(Layers, NoSourceIncludesAFloorAboveItsOwn) {
  const char* root = std::getenv("QUENBY_SOURCE_DIR");
  const fs::path src = fs::path(root ? root : QUENBY_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  size_t files = 0;
  std::vector<std::string> wrong;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const fs::path rel = fs::relative(entry.path(), src);
    const std::string name = rel.filename().string();
    const std::string ext = rel.extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    if (name.size() > 9 && name.ends_with("_test.cpp")) continue;
    if (std::distance(rel.begin(), rel.end()) < 2) continue;  // src/main.cpp wires everything
    const std::string from = rel.begin()->string();
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    ++files;
    for (const std::string& to : IncludedFolders(text.str()))
      if (!Allowed(from, to)) wrong.push_back(rel.string() + " includes " + to + "/");
  }
  EXPECT_GT(files, 50u);
  std::string list;
  for (const auto& w : wrong) list += "\n  " + w;
  EXPECT_TRUE(wrong.empty()) << "includes that run up a floor:" << list;
}

}  // namespace
