/*
 * Holds MessageEncoder to the text of the frame it replaces: each message is encoded once by the
 * encoder and once through FrameText, and the two must match byte for byte. Expected values come
 * from the frame's own dict, not from literals, so a change to either side shows up here. A second
 * test covers modes that JSON cannot express, where the encoder must return empty text.
 */
#include "main/plugin_manager/message_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/datamodel.h"
#include "util/jsontext.h"

namespace quenby::plugin_resource {
namespace {

using Kind = MessageValue::Kind;

// These fill MessageValue by position (kind, text, i, u, d), so reordering its fields breaks them.
// Text keeps only a view: its string must outlive the value.
MessageValue Text(std::string_view s) { return {Kind::kText, s}; }
MessageValue Int(int64_t i) { return {Kind::kInt, {}, i}; }
MessageValue Unsigned(uint64_t u) { return {Kind::kUnsigned, {}, 0, u}; }
MessageValue Float(double d) { return {Kind::kFloat, {}, 0, 0, d}; }

// Keeps signed, unsigned and float apart, since the frame hashes the type as well as the text: 1
// and 1.0 must not merge.
Value AsValue(const MessageValue& v) {
  switch (v.kind) {
    case Kind::kText: return std::string(v.text);
    case Kind::kInt: return v.i;
    case Kind::kUnsigned: return v.u;
    case Kind::kFloat: return v.d;
  }
  return nullptr;
}

// What the frame and the batch encoder made of the same message before.
std::string FrameText(const std::string& ns, const std::string& space, std::string_view key,
                      const MessageValue& v, const Value& mode) {
  return util::json::Compact(
      datamodel::TolvaneMessageFrame::FromTexts(ns, space, std::string(key), AsValue(v), mode)
          .get_dict());
}

TEST(MessageText, SameBytesAsTheFrameDict) {
  // The explicit length 3 keeps the NUL byte; a plain literal would end at "a".
  const std::string controls = std::string("a\0b", 3) + "\x01\x1f\x7f\b\f\n\r\t\"\\/";
  const std::vector<std::string> names = {"Sample", "名前 \"q\"\\", ""};
  // "score" comes twice running to reuse the kept space hash, then "other" forces a new one.
  const std::vector<std::string> keys = {"score", "score", "other", "", controls, "ключ ✓ 🎮"};
  const std::vector<MessageValue> values = {Text("text"),
                                            Text(""),
                                            Text(controls),
                                            Text("日本語 é 😀"),
                                            Int(0),
                                            Int(-1),
                                            Int(std::numeric_limits<int64_t>::min()),
                                            Int(std::numeric_limits<int64_t>::max()),
                                            Unsigned(std::numeric_limits<uint64_t>::max()),
                                            Unsigned(9223372036854775808ull),
                                            Float(0.0),
                                            Float(-0.0),
                                            Float(1.5),
                                            Float(0.1),
                                            Float(1e16),
                                            Float(1e15),
                                            Float(1e-5),
                                            Float(123456.0),
                                            Float(-2.5e-300)};
  // 0, false and 0.0 take the branch with null hashes; the others are hashed.
  const std::vector<Value> modes = {0,
                                    1,
                                    -7,
                                    int64_t{1} << 62,
                                    false,
                                    true,
                                    0.0,
                                    2.5,
                                    nullptr,
                                    "x",
                                    "",
                                    Value::array({1, "a"}),
                                    Value{{"k", 1}},
                                    uint64_t{18446744073709551615ull}};
  for (const auto& ns : names) {
    MessageEncoder enc(ns, "LocalApp@1a2b3c4d");
    for (const auto& key : keys) {
      for (const auto& v : values) {
        for (const Value& mode : modes) {
          MessageMode m;
          // is_number_integer also holds for unsigned values, and 18446744073709551615 read as
          // int64_t would turn into -1, so those go by pointer.
          if (mode.is_number_integer() && !mode.is_number_unsigned()) {
            m.i = mode.get<int64_t>();
          } else {
            m.isInt = false;
            m.value = &mode;
          }
          const std::string want = FrameText(ns, "LocalApp@1a2b3c4d", key, v, mode);
          // Copied at once because the next Encode on this thread overwrites the buffer.
          ASSERT_EQ(std::string(enc.Encode(key, v, m)), want) << key << " " << mode.dump();
        }
      }
    }
  }
}

TEST(MessageText, ModeJsonCannotCarryGivesNothing) {
  MessageEncoder enc("P", "LocalApp@1a2b3c4d");
  // The array shows that a bad number nested inside a mode is caught too.
  for (const Value& mode : {Value(NAN), Value(INFINITY), Value::array({1, -INFINITY})}) {
    MessageMode m{false, 0, &mode};
    EXPECT_TRUE(enc.Encode("k", Int(1), m).empty()) << mode.dump();
  }
}

}  // namespace
}  // namespace quenby::plugin_resource
