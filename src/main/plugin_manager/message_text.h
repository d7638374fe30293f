#pragma once
// One plugin's event messages written straight into their upload form: the
// compact JSON text of the frame dict
//   {"namespace":..,"eventspace":..,"eventkey":..,"value":..,
//    "redundantmode":..,"spacehash":..,"eventhash":..}
// byte for byte what util::json::Compact gives for
// TolvaneMessageFrame::FromTexts(...).get_dict(), hashes included, without
// building the frame or its dict.
//
// Texts handed in come from the plugin interpreter and are valid UTF-8.
// Thread-safe (the per-call scratch is per thread).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/storevalue.h"

namespace quenby::plugin_resource {

// A message value of one of the three sendable kinds.
struct MessageValue {
  enum class Kind { kText, kInt, kUnsigned, kFloat } kind = Kind::kInt;
  std::string_view text;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
};

// The redundant mode: a plain integer (the usual case), or any value.
struct MessageMode {
  bool isInt = true;
  int64_t i = 0;
  const Value* value = nullptr;  // when !isInt
};

class MessageEncoder {
 public:
  MessageEncoder(std::string ns, std::string eventspace);

  // The message's JSON text, in a buffer of the calling thread that the
  // next call on that thread overwrites; empty when JSON cannot carry it (a
  // mode holding a number that is not finite).
  std::string_view Encode(std::string_view eventkey, const MessageValue& value,
                          const MessageMode& mode) const;

 private:
  std::string ns_;
  std::string head_;  // {"namespace":..,"eventspace":..,"eventkey":
  bool ok_ = true;    // the two fixed texts could be encoded
};

}  // namespace quenby::plugin_resource
