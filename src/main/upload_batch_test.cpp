#include "main/upload_batch.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/quenby_api.h"
#include "util/jsontext.h"

namespace quenby::uploader {
namespace {

Value Msg(int seq, std::string text = "") {
  return Value{{"namespace", "P"},
               {"eventkey", "k" + std::to_string(seq % 7)},
               {"value", seq},
               {"text", std::move(text)},
               {"f", seq * 0.5}};
}

// The body as it was made before messages were kept as text: the batch as
// one object, encoded whole.
std::string ReferenceBody(const std::vector<std::pair<std::string, std::vector<Value>>>& buckets) {
  Value timeline = Value::object();
  for (const auto& [key, msgs] : buckets) timeline[key] = Value(msgs);
  return std::string(quenby_api::kTimelineBodyOpen) + util::json::Compact(timeline) + "}";
}

// Bucket shapes that cross the text blocks' boundaries every way: single
// messages, many small ones, and messages larger than a block.
TEST(UploadBatch, BodyIsByteIdenticalAndKeepsEveryMessageInOrder) {
  struct Case {
    const char* name;
    std::vector<int> perBucket;
    size_t textBytes;
  };
  const std::vector<Case> cases = {
      {"one message", {1}, 0},
      {"empty bucket between", {3, 0, 2}, 10},
      {"many small, across blocks", {20000, 1, 15000}, 5},
      {"messages larger than a block", {3, 2}, 3 * 1024 * 1024},
      {"keys needing escapes", {2, 2}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Batch batch;
    std::vector<std::pair<std::string, std::vector<Value>>> reference;
    int seq = 0;
    for (size_t b = 0; b < c.perBucket.size(); ++b) {
      std::string key = std::string(c.name).rfind("keys", 0) == 0 ? "k\"\\\n" + std::to_string(b)
                                                                  : std::to_string(100 + b) + ".05";
      batch.buckets.push_back({key, {}});
      reference.push_back({key, {}});
      for (int i = 0; i < c.perBucket[b]; ++i, ++seq) {
        Value m = Msg(seq, std::string(c.textBytes, static_cast<char>('a' + seq % 26)));
        ASSERT_TRUE(batch.buckets.back().second.push_back(m));
        reference.back().second.push_back(m);
      }
      EXPECT_EQ(batch.buckets.back().second.size(), static_cast<size_t>(c.perBucket[b]));
    }
    Batch copy = batch;
    const std::string body = std::move(batch).EncodeBody();
    EXPECT_TRUE(body == ReferenceBody(reference));  // not printed: megabytes
    EXPECT_TRUE(batch.empty());
    // The decoded view gives the same messages in the same order.
    Value decoded = std::move(copy).ToValue();
    size_t b = 0;
    for (const auto& [key, msgs] : decoded.items()) {
      EXPECT_EQ(key, reference[b].first);
      EXPECT_TRUE(msgs == Value(reference[b].second));
      ++b;
    }
    EXPECT_EQ(b, reference.size());
  }
}

TEST(UploadBatch, MessagesJsonCannotCarryAreRefusedAlone) {
  MessageList list;
  EXPECT_TRUE(list.push_back(Msg(1)));
  EXPECT_FALSE(list.push_back(Value{{"v", NAN}}));
  EXPECT_FALSE(list.push_back(Value{{"v", std::string("\xff\xfe")}}));
  EXPECT_TRUE(list.push_back(Msg(2)));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["value"], 1);
  EXPECT_EQ(list[1]["value"], 2);
}

}  // namespace
}  // namespace quenby::uploader
