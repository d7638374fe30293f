// The tree's floors, bottom up: util, then platform and ui (libraries that
// know nothing of this app), core (the engine), lib and update, main (the
// app and its screens). A source file may include its own floor and the
// floors below it, never one above: what a floor offers upward goes through
// an interface it owns (plugin host, wait hooks, icon hook, error log).
// Tests may reach up, as they wire the real app together.
//
// Inside a floor the arrows run one way too: a module (a header and the
// source of the same name) never includes, directly or through others, a
// module that includes it back.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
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

// The header paths (as written after #include, e.g. "core/x.h") that
// `#include "..."` lines of `text` name.
std::vector<std::string> IncludedHeaders(const std::string& text) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, kInclude)) out.push_back(m[1]);
  }
  return out;
}

// The top folders named by `#include "folder/..."` lines of `text`.
std::vector<std::string> IncludedFolders(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& header : IncludedHeaders(text))
    if (auto slash = header.find('/'); slash != std::string::npos)
      out.push_back(header.substr(0, slash));
  return out;
}

// Module -> the modules it includes.
using Arrows = std::map<std::string, std::set<std::string>>;

// One circle of `arrows` as the modules along it, first repeated at the
// end ({"a", "b", "a"}), or empty when there is none.
std::vector<std::string> FindCircle(const Arrows& arrows) {
  std::map<std::string, int> state;  // 1: on the current path, 2: done
  std::vector<std::string> path;
  std::function<bool(const std::string&)> visit = [&](const std::string& m) {
    state[m] = 1;
    path.push_back(m);
    if (auto it = arrows.find(m); it != arrows.end()) {
      for (const std::string& to : it->second) {
        if (state[to] == 1) {
          path.erase(path.begin(), std::find(path.begin(), path.end(), to));
          path.push_back(to);
          return true;
        }
        if (state[to] == 0 && visit(to)) return true;
      }
    }
    state[m] = 2;
    path.pop_back();
    return false;
  };
  for (const auto& [m, to] : arrows)
    if (state[m] == 0 && visit(m)) return path;
  return {};
}

// Every non-test source and header under src/ with its path below src/.
template <typename Fn>
size_t ForEachSource(const fs::path& src, Fn&& fn) {
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const fs::path rel = fs::relative(entry.path(), src);
    const std::string name = rel.filename().string();
    const std::string ext = rel.extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    if (name.size() > 9 && name.ends_with("_test.cpp")) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    ++files;
    fn(rel, text.str());
  }
  return files;
}

fs::path SourceRoot() {
  const char* root = std::getenv("QUENBY_SOURCE_DIR");
  return fs::path(root ? root : QUENBY_SOURCE_DIR) / "src";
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
  const fs::path src = SourceRoot();
  ASSERT_TRUE(fs::is_directory(src)) << src;
  std::vector<std::string> wrong;
  const size_t files = ForEachSource(src, [&](const fs::path& rel, const std::string& text) {
    if (std::distance(rel.begin(), rel.end()) < 2) return;  // src/main.cpp wires everything
    const std::string from = rel.begin()->string();
    for (const std::string& to : IncludedFolders(text))
      if (!Allowed(from, to)) wrong.push_back(rel.string() + " includes " + to + "/");
  });
  EXPECT_GT(files, 50u);
  std::string list;
  for (const auto& w : wrong) list += "\n  " + w;
  EXPECT_TRUE(wrong.empty()) << "includes that run up a floor:" << list;
}

TEST(Layers, CircleFinderTable) {
  struct Case {
    const char* name;
    Arrows arrows;
    std::vector<std::string> circle;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"a chain", {{"a", {"b"}}, {"b", {"c"}}}, {}},
      {"a diamond", {{"a", {"b", "c"}}, {"b", {"d"}}, {"c", {"d"}}}, {}},
      {"two include each other", {{"a", {"b"}}, {"b", {"a"}}}, {"a", "b", "a"}},
      {"through a third",
       {{"x", {"a"}}, {"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}},
       {"a", "b", "c", "a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(FindCircle(c.arrows), c.circle) << c.name;
  EXPECT_EQ(IncludedHeaders("#include <map>\n#include \"core/file/x.h\"\n"),
            (std::vector<std::string>{"core/file/x.h"}));
}

// A header and the source of its name are one module: savemanager.cpp
// including textfileio.h while textfileio.cpp includes savemanager.h is a
// circle, though no file includes itself.
TEST(Layers, NoModulesIncludeEachOther) {
  const fs::path src = SourceRoot();
  ASSERT_TRUE(fs::is_directory(src)) << src;
  Arrows arrows;
  ForEachSource(src, [&](const fs::path& rel, const std::string& text) {
    const std::string from = fs::path(rel).replace_extension().string();
    for (const std::string& header : IncludedHeaders(text)) {
      if (!fs::is_regular_file(src / header)) continue;  // not ours (tk.h, support/...)
      const std::string to = fs::path(header).replace_extension().string();
      if (to != from) arrows[from].insert(to);
    }
  });
  EXPECT_TRUE(arrows.count("core/file/savemanager")) << "the walk found no modules";
  std::string circle;
  for (const std::string& m : FindCircle(arrows)) circle += (circle.empty() ? "" : " -> ") + m;
  EXPECT_TRUE(circle.empty()) << "modules that include each other: " << circle;
}

// A function declared by hand in a source file instead of through its
// module's header: the declaration names a module (possibly one above, or
// one that includes this one) that neither the include rules nor the circle
// finder can see. Such a line stands at namespace scope, so at the start of
// a line; a forward declaration of a function the same file defines is fine.
std::vector<std::string> HandDeclaredFunctions(const std::string& text) {
  static const std::regex kDeclaration(
      R"re((?!return\b|using\b|typedef\b|friend\b|#)[A-Za-z_][\w:<>,*& ]*?[\s*&]([A-Za-z_]\w*)\s*\([^;{}]*\)\s*(?:const\s*)?(?:noexcept\s*)?;)re");
  static const std::regex kAfterParameters(
      R"re(\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:->\s*[\w:<>]+\s*)?[:{][^]*)re");
  // Whether `name(...)` is followed by a body (or a constructor's
  // initialisers) somewhere in the text.
  auto defined = [&](const std::string& name) {
    for (size_t at = text.find(name + "("); at != std::string::npos;
         at = text.find(name + "(", at + 1)) {
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_'))
        continue;
      size_t i = at + name.size() + 1;
      for (int depth = 1; i < text.size() && depth > 0; ++i)
        depth += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
      if (std::regex_match(text.substr(i, 200), kAfterParameters)) return true;
    }
    return false;
  };
  std::vector<std::string> out;
  for (size_t line = 0; line < text.size(); line = text.find('\n', line) + 1) {
    const size_t end = text.find_first_of(";{}", line);
    if (end == std::string::npos) break;
    std::smatch m;
    const std::string chunk = text.substr(line, end + 1 - line);
    if (std::regex_match(chunk, m, kDeclaration) && !defined(m[1])) out.push_back(m[1]);
    if (text.find('\n', line) == std::string::npos) break;
  }
  return out;
}

TEST(Layers, HandDeclarationFinderTable) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"another module's function", "namespace a {\nvoid Abandon(const char* why);\n}\n",
       {"Abandon"}},
      {"over two lines",
       "std::optional<double> Queue(const std::vector<int>& texts,\n    bool keep);\n",
       {"Queue"}},
      {"defined below", "void Run(size_t n);\nvoid Go() { Run(1); }\nvoid Run(size_t n) {}\n", {}},
      {"a constructor's initialisers", "Node::Node(int a);\nNode::Node(int a) : a_(a) {}\n",
       {}},
      {"a statement in a body", "void F() {\n  Run(1);\n  return G(2);\n}\n", {}},
      {"a using and a friend", "using Fn = void (*)(int);\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(HandDeclaredFunctions(c.text), c.found) << c.name;
}

TEST(Layers, NoSourceDeclaresAFunctionOfAnotherModuleByHand) {
  const fs::path src = SourceRoot();
  ASSERT_TRUE(fs::is_directory(src)) << src;
  std::string list;
  ForEachSource(src, [&](const fs::path& rel, const std::string& text) {
    if (rel.extension() != ".cpp") return;
    for (const std::string& name : HandDeclaredFunctions(text))
      list += "\n  " + rel.string() + ": " + name;
  });
  EXPECT_TRUE(list.empty()) << "functions declared by hand, not through their header:" << list;
}

}  // namespace
