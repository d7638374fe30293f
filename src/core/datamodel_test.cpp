#include "core/datamodel.h"

#include <gtest/gtest.h>

#include <regex>

namespace quenby::datamodel {
namespace {

struct HashCase {
  const char* name;
  Value ns, key, value, mode;
  const char* spacehash;  // nullptr: no hashes
  const char* eventhash;
};

TEST(TolvaneMessageFrame, HashTable) {
  const char* kClock = "253940e8f24037b4b0c46ba2d05ae663a337c40552a90c7c3840f9ab45ca2ddc";
  HashCase cases[] = {
      {"int value", "Clock", "tick", 5, 1, kClock,
       "c5a94e0b6d670c378954daed859568c8323a0f04b59a5bb445c5fede19e1724f"},
      {"mode 2 same as 1", "Clock", "tick", 5, 2, kClock,
       "c5a94e0b6d670c378954daed859568c8323a0f04b59a5bb445c5fede19e1724f"},
      {"text value", "Clock", "tick", "5", 1, kClock,
       "47c07f1d107958c268beed9d222f569ce96b15a58b8eb59dd771ce6344ff0f03"},
      {"float 1.0", "Clock", "tick", 1.0, 1, kClock,
       "5822e7eeecd17bb5e7c5e50995c95b3d970aa4feac939080901aeab1a464649c"},
      {"int 1", "Clock", "tick", 1, 1, kClock,
       "eeb73a714128efddec78a492e43094744515e72bc0aef1df7080dd5c45c8dcef"},
      {"null value", "Clock", "tick", nullptr, 1, kClock,
       "878cffc7163c56f99d0be111b676ba49b24f8b45a7243db918e03a83cce3e5f9"},
      {"small float", "Clock", "tick", 1e-5, 1, kClock,
       "182d15ab3257d29a3052ee752fde1a2387964545c62771b3c4a96db31a76b3ed"},
      {"no separator", "Cloc", "ktick", 5, 1, kClock, nullptr},
      {"text mode counts as non-zero", "Clock", "tick", 5, "0", kClock,
       "c5a94e0b6d670c378954daed859568c8323a0f04b59a5bb445c5fede19e1724f"},
      {"utf-8", "日本語", "キー", "値", 1,
       "1c574e677bde99fe775a3a4e4cca8fe8cc3f456d3d0012a9792e6e1489d3ef50",
       "a62dde786fe259089e599deaf61f3c9c5bcc38df8f9123a48541cf58dd6fa817"},
      {"mode 0", "Clock", "tick", 5, 0, nullptr, nullptr},
      {"mode 0.0", "Clock", "tick", 5, 0.0, nullptr, nullptr},
      {"mode false", "Clock", "tick", 5, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    TolvaneMessageFrame f(c.ns, "LocalApp@x", c.key, c.value, c.mode);
    if (c.spacehash) {
      ASSERT_TRUE(f.spacehash()) << c.name;
      EXPECT_EQ(*f.spacehash(), c.spacehash) << c.name;
      if (c.eventhash) {
        EXPECT_EQ(*f.eventhash(), c.eventhash) << c.name;
      } else {
        EXPECT_TRUE(f.eventhash()) << c.name;
      }
    } else {
      EXPECT_FALSE(f.spacehash()) << c.name;
      EXPECT_FALSE(f.eventhash()) << c.name;
    }
  }
}

TEST(TolvaneMessageFrame, DictOrderAndNulls) {
  TolvaneMessageFrame f("Clock", "LocalApp@p", "tick", 5, 0);
  Value d = f.get_dict();
  std::vector<std::string> keys;
  for (auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"namespace", "eventspace", "eventkey", "value",
                                            "redundantmode", "spacehash", "eventhash"}));
  EXPECT_TRUE(d["spacehash"].is_null());
  EXPECT_TRUE(d["eventhash"].is_null());
  EXPECT_EQ(d["value"], 5);
  EXPECT_TRUE(d["value"].is_number_integer());

  TolvaneMessageFrame h("Clock", "LocalApp@p", "tick", 1.0, 1);
  Value hd = h.get_dict();
  EXPECT_TRUE(hd["value"].is_number_float());
  EXPECT_EQ(hd.begin().key(), "namespace");
  EXPECT_EQ(hd["spacehash"].get<std::string>().size(), 64u);
}

// The plugin services build frames from texts and move the dict out; each
// thread also reuses its last space hash. Both must give what the plain
// constructor and a fresh hash give, in any order of calls.
TEST(TolvaneMessageFrame, FromTextsMatchesConstructor) {
  struct Case {
    std::string ns, key;
    Value value, mode;
  } cases[] = {
      {"Clock", "tick", 5, 1},
      {"Clock", "tick", 6, 1},  // space hash reused
      {"Clock", "tock", 6, 1},
      {"Cloc", "ktock", 6, 1},  // same joined text
      {"Clock", "tick", "5", 1},
      {"Clock", "tick", 2.5, 1},
      {"Clock", "tick", 5, 0},
      {"Clock", "tick", -7, "x"},
      {"", "", 0, 1},
  };
  for (const Case& c : cases) {
    Value expected = TolvaneMessageFrame(c.ns, "LocalApp@p", c.key, c.value, c.mode).get_dict();
    Value got =
        TolvaneMessageFrame::FromTexts(c.ns, "LocalApp@p", c.key, c.value, c.mode).get_dict();
    EXPECT_EQ(got.dump(), expected.dump()) << c.ns << "/" << c.key;
    if (!expected["spacehash"].is_null()) {
      EXPECT_EQ(expected["spacehash"], Sha256Hex(c.ns + c.key));
    }
  }
}

TEST(TolvaneMessageFrame, TextFieldsTakeStrForm) {
  TolvaneMessageFrame f(nullptr, 7, true);
  EXPECT_EQ(f.ns(), "None");
  EXPECT_EQ(f.eventspace(), "7");
  EXPECT_EQ(f.eventkey(), "True");
  TolvaneMessageFrame d;
  EXPECT_EQ(d.ns(), "");
  EXPECT_TRUE(d.value().is_null());
  EXPECT_FALSE(d.spacehash());
}

TEST(Records, DefaultsAndUnknownKeys) {
  RawPluginData r = RawPluginData::FromDict(Value::object());
  EXPECT_EQ(r.plugin_name, "");
  EXPECT_TRUE(r.load);
  AccessToken t = AccessToken::FromDict(Value::parse(R"({"exp": 5, "unknown": [1]})"));
  EXPECT_EQ(t.exp, 5);
  EXPECT_EQ(t.id, "");
  EXPECT_FALSE(t.ToDict().contains("unknown"));
  EXPECT_EQ(AccessToken{}.get_dict()["exp"], "0");
  LogModel a, b;
  a.loglines.push_back("x");
  EXPECT_TRUE(b.loglines.empty());
  EXPECT_EQ(b.logtype, "log");
  EXPECT_FALSE(b.logtag);
}

TEST(Records, ValidationNamesEveryFailingField) {
  try {
    StreamInstance::FromDict(Value::object());
    FAIL() << "no error";
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.record(), "StreamInstance");
    ASSERT_EQ(e.errors().size(), 5u);
    EXPECT_EQ(e.errors()[0].field, "id");
    EXPECT_EQ(e.errors()[4].field, "publishing");
    EXPECT_NE(std::string(e.what()).find("displayname: missing"), std::string::npos);
  }
  try {
    RawPluginData::FromDict(Value::parse(R"({"plugin_name": [1], "load": [1], "explain": "ok"})"));
    FAIL() << "no error";
  } catch (const ValidationError& e) {
    ASSERT_EQ(e.errors().size(), 2u);
    EXPECT_EQ(e.errors()[0].field, "plugin_name");
    EXPECT_EQ(e.errors()[1].field, "load");
  }
  EXPECT_THROW(AccessToken::FromDict(Value::array()), ValidationError);
  EXPECT_THROW(AccessToken::FromDict(Value::parse(R"({"exp": "soon"})")), ValidationError);
  EXPECT_THROW(AccessToken::FromDict(Value::parse(R"({"exp": 1.5})")), ValidationError);
}

TEST(Records, NearKindsAccepted) {
  AccessToken t = AccessToken::FromDict(Value::parse(R"({"exp": 1700000000.0, "cre": "12"})"));
  EXPECT_EQ(t.exp, 1700000000);
  EXPECT_EQ(t.cre, 12);
  StreamInstance s = StreamInstance::FromDict(Value::parse(
      R"({"id": "i", "displayname": "d", "description": "", "created": 1700000000.5, "publishing": "true"})"));
  EXPECT_EQ(s.created, "1700000000.5");
  EXPECT_TRUE(s.publishing);
}

TEST(PluginModel, FreshUuidEach) {
  PluginModel a("p", std::nullopt, RawPluginData{});
  PluginModel b("p", std::nullopt, RawPluginData{});
  EXPECT_NE(a.id, b.id);
  EXPECT_TRUE(std::regex_match(
      a.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_FALSE(a.key);
  EXPECT_EQ(a.executer, nullptr);
}

}  // namespace
}  // namespace quenby::datamodel
