/*
 * Exercises the store through its public functions and compares the whole content afterwards,
 * taken as a snapshot, with what is expected. The rules table drives single calls from a seeded
 * store; the other store tests cover sequences of calls, copies, refused input and parallel
 * writers. Tests that touch the process-wide store create a StoreEnv before their first store
 * call, while those for quenbyData and OrderedMap work on local objects and need none. Key order
 * counts as part of the content, so many checks compare JSON text instead of values.
 */
#include "core/file/savemanager.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/file/savejson.h"
#include "support/store_env.h"

namespace quenby::savemanager {
namespace {

using testing::StoreEnv;

// The call is held as a function so that it runs only after its row's store has been seeded; a
// plain Value here would be computed while the table is built.
struct RuleCase {
  const char* name;
  const char* before;         // store content before (JSON object)
  std::function<Value()> op;  // the call under test
  Value result;               // its result
  const char* after;          // store content after, in order
  bool saves;                 // whether it requested a save
};

// One row per rule of the six store functions: presence of namespaces and
// keys, the sentinel, null values, results and save requests.
TEST(Store, RulesTable) {
  // One key for each kind of presence: an ordinary value, a stored null and the sentinel text. A
  // row that gives kSys as its `after` too asserts that the call changed nothing.
  const char* kSys = R"({"app_system": {"a": 1, "n": null, "s": "quenby_None"}})";
  RuleCase cases[] = {
      {"GetValue missing namespace gives default, creates nothing", "{}",
       [] { return GetValue("nope", "k", "dflt"); }, "dflt", "{}", false},
      {"GetValue missing namespace default null", "{}", [] { return GetValue("nope", "k"); },
       nullptr, "{}", false},
      {"GetValue missing key gives default", kSys, [] { return GetValue("app_system", "zz", 7); },
       7, kSys, false},
      {"GetValue key stored as null gives null", kSys,
       [] { return GetValue("app_system", "n", 7); }, nullptr, kSys, false},
      {"GetValue sentinel value is returned", kSys, [] { return GetValue("app_system", "s", 7); },
       "quenby_None", kSys, false},
      {"WriteDefault on null stores default", kSys,
       [] { return GetValueAsWriteDefault("app_system", "n", "d"); }, "d",
       R"({"app_system": {"a": 1, "n": "d", "s": "quenby_None"}})", true},
      {"WriteDefault on sentinel returns sentinel", kSys,
       [] { return GetValueAsWriteDefault("app_system", "s", "d"); }, "quenby_None", kSys, true},
      {"WriteDefault on present key returns it, still saves", kSys,
       [] { return GetValueAsWriteDefault("app_system", "a", 9); }, 1, kSys, true},
      {"WriteDefault creates namespace and key", "{}",
       [] { return GetValueAsWriteDefault("x", "k", Value::object()); }, Value::object(),
       R"({"x": {"k": {}}})", true},
      {"AddValue on null key refused", kSys, [] { return Value(AddValue("app_system", "n", 5)); },
       false, kSys, true},
      {"AddValue on sentinel stores", kSys, [] { return Value(AddValue("app_system", "s", 5)); },
       true, R"({"app_system": {"a": 1, "n": null, "s": 5}})", true},
      {"AddValue on existing key refused, still saves", kSys,
       [] { return Value(AddValue("app_system", "a", 5)); }, false, kSys, true},
      {"AddValue new key appends", kSys, [] { return Value(AddValue("app_system", "b", 2.0)); },
       true, R"({"app_system": {"a": 1, "n": null, "s": "quenby_None", "b": 2.0}})", true},
      {"SetValue keeps place", kSys, [] { return Value(SetValue("app_system", "a", "v")); }, true,
       R"({"app_system": {"a": "v", "n": null, "s": "quenby_None"}})", true},
      {"SetValue null is a value", "{}", [] { return Value(SetValue("x", "k", nullptr)); }, true,
       R"({"x": {"k": null}})", true},
      {"DeleteValue sentinel key stays", kSys, [] { return Value(DeleteValue("app_system", "s")); },
       true, kSys, true},
      {"DeleteValue null key removed", kSys, [] { return Value(DeleteValue("app_system", "n")); },
       true, R"({"app_system": {"a": 1, "s": "quenby_None"}})", true},
      {"DeleteValue missing key still saves", kSys,
       [] { return Value(DeleteValue("app_system", "zz")); }, true, kSys, true},
      {"DeleteValue missing namespace: no save, nothing created", "{}",
       [] { return Value(DeleteValue("nope", "k")); }, true, "{}", false},
      {"DeleteNameSpace missing still saves", kSys, [] { return Value(DeleteNameSpace("nope")); },
       true, kSys, true},
      {"DeleteNameSpace removes", R"({"a": {}, "b": {"k": 1}})",
       [] { return Value(DeleteNameSpace("a")); }, true, R"({"b": {"k": 1}})", true},
  };
  for (const auto& c : cases) {
    // The rows share one process and one store, so each starts from an emptied store; otherwise
    // keys of the previous row would show up in the snapshot.
    StoreEnv env;
    ResetStoreForTesting();
    // Kept in a named variable because items() refers to the object it walks, which must outlive
    // both loops.
    Value before = savejson::Parse(c.before);
    for (auto& [ns, members] : before.items())
      for (auto& [k, v] : members.items()) SetValue(ns, k, v);
    // The loop above creates nothing for a namespace without members, so a key is written and
    // removed again to leave an empty one. These namespaces land behind the filled ones, whatever
    // their place in `before`.
    for (auto& [ns, members] : before.items())
      if (members.empty()) GetValueAsWriteDefault(ns, "_tmp", 0), DeleteValue(ns, "_tmp");
    // Read after seeding, since the seeding calls request saves themselves; only the difference
    // made by `op` is checked.
    uint64_t saves = SaveRequestCountForTesting();
    Value result = c.op();
    // Compared as text because numeric equality would let 2 pass for 2.0.
    EXPECT_EQ(savejson::WritePretty(result), savejson::WritePretty(c.result)) << c.name;
    EXPECT_EQ(savejson::WritePretty(SnapshotForTesting()),
              savejson::WritePretty(savejson::Parse(c.after)))
        << c.name;
    // A saving call requests exactly one save, even when it creates both the namespace and the
    // key.
    EXPECT_EQ(SaveRequestCountForTesting() - saves, c.saves ? 1u : 0u) << c.name;
  }
}

TEST(Store, KeyOrder) {
  StoreEnv env;
  SetValue("ns", "a", 1);
  SetValue("ns", "b", 2);
  SetValue("ns", "c", 3);
  SetValue("ns", "a", 10);  // keeps its place
  EXPECT_EQ(SnapshotForTesting().dump(), R"({"ns":{"a":10,"b":2,"c":3}})");
  DeleteValue("ns", "a");
  SetValue("ns", "a", 1);  // back at the end
  EXPECT_EQ(SnapshotForTesting().dump(), R"({"ns":{"b":2,"c":3,"a":1}})");
  // A second namespace has to exist, or the return of "ns" at the end could not be told from it
  // keeping its place.
  SetValue("other", "k", true);
  DeleteNameSpace("ns");
  SetValue("ns", "z", 0);
  EXPECT_EQ(SnapshotForTesting().dump(), R"({"other":{"k":true},"ns":{"z":0}})");
}

TEST(Store, ValuesAreCopies) {
  StoreEnv env;
  Value obj = GetValueAsWriteDefault("app_system", "access_token", Value::object());
  // Changes the local copy only, so the stored object is still empty on the next line.
  obj["added"] = "x";
  EXPECT_EQ(GetValue("app_system", "access_token"), Value::object());
  SetValue("app_system", "access_token", obj);  // the way to change it
  EXPECT_EQ(GetValue("app_system", "access_token")["added"], "x");
}

// 1 and 1.0 compare equal as JSON numbers, so a store that skipped writes of equal values by plain
// comparison would keep the integer here.
TEST(Store, IntegersAndFloatsStayApart) {
  StoreEnv env;
  SetValue("n", "k", 1);
  SetValue("n", "k", 1.0);
  EXPECT_TRUE(GetValue("n", "k").is_number_float());
}

TEST(Store, RefusesTooDeepValuesWithoutChange) {
  StoreEnv env;
  Value deep = 1;
  // Each pass wraps the value in one more array, giving kMaxDepth + 1 levels around the 1, just
  // over the limit.
  for (int i = 0; i < savejson::kMaxDepth + 1; ++i) deep = Value::array({deep});
  EXPECT_THROW(SetValue("n", "k", deep), std::invalid_argument);
  EXPECT_THROW(AddValue("n", "k", deep), std::invalid_argument);
  EXPECT_THROW(GetValueAsWriteDefault("n", "k", deep), std::invalid_argument);
  // Not even the namespace "n" may be left behind by a refused call.
  EXPECT_EQ(SnapshotForTesting(), Value::object());
  // An absolute count, unlike the difference in the rules table: it holds only if the counter
  // stands at zero when the test begins.
  EXPECT_EQ(SaveRequestCountForTesting(), 0u);
}

TEST(Store, SetDataReplacesInPlace) {
  quenbyData d;
  d.setData(savejson::Parse(R"({"a": {"x": 1}, "b": {"y": 2}, "c": {}})"));
  // "b" is replaced whole, not merged: "y" goes and "z" comes, in the same place. "a" and "c" are
  // not named and stay, and "d" is appended.
  d.setData(savejson::Parse(R"({"b": {"z": 3}, "d": {"w": 4}})"));
  EXPECT_EQ(d.getData().dump(), R"({"a":{"x":1},"b":{"z":3},"c":{},"d":{"w":4}})");
  EXPECT_THROW(d.setData(Value::array()), std::invalid_argument);
  // The outer value is an object but its member "e" is an array, which must be refused without
  // creating "e".
  EXPECT_THROW(d.setData(savejson::Parse(R"({"e": [1]})")), std::invalid_argument);
  EXPECT_FALSE(d.isExistNemespace("e"));
}

TEST(Store, ConcurrentWritersKeepEveryChange) {
  StoreEnv env;
  std::vector<std::thread> threads;
  // The thread number is captured by value because the loop changes it while threads run. As a key
  // prefix it keeps the writers apart, "0_5" against "1_5", so 4 times 200 writes must leave 800
  // keys; a smaller number means a lost change.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        SetValue("plugin_saves", std::to_string(t) + "_" + std::to_string(i), i);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(SnapshotForTesting()["plugin_saves"].size(), 800u);
}

}  // namespace
}  // namespace quenby::savemanager

namespace quenby::savemanager {
namespace {

TEST(OrderedMapTest, CopiesAreIndependent) {
  OrderedMap<int> a;
  a.set("x", 1);
  a.set("y", 2);
  // The index holds iterators into the list, so a copied index would still point at the nodes of
  // `a`, and the set and erase on `b` would reach them.
  OrderedMap<int> b = a;
  b.set("x", 10);
  b.erase("y");
  EXPECT_EQ(*a.find("x"), 1);
  EXPECT_EQ(*a.find("y"), 2);
  EXPECT_EQ(b.size(), 1u);
  // Assignment replaces everything: "y" must vanish from the index as well as from the list, or
  // find would follow an iterator to a node that is gone.
  a = b;
  EXPECT_EQ(*a.find("x"), 10);
  EXPECT_EQ(a.find("y"), nullptr);
}

}  // namespace
}  // namespace quenby::savemanager
