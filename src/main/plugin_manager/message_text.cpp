#include "main/plugin_manager/message_text.h"

#include <charconv>

#include "core/datamodel.h"
#include "core/pytext.h"
#include "util/jsontext.h"

namespace quenby::plugin_resource {
namespace {

template <typename Int>
void AppendInt(std::string& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// str() of the value, as the frame's hash input takes it.
void AppendHashText(std::string& out, const MessageValue& v) {
  switch (v.kind) {
    case MessageValue::Kind::kText: out += v.text; break;
    case MessageValue::Kind::kInt: AppendInt(out, v.i); break;
    case MessageValue::Kind::kUnsigned: AppendInt(out, v.u); break;
    case MessageValue::Kind::kFloat: out += pytext::FloatText(v.d); break;
  }
}

const char* TypeText(const MessageValue& v) {
  switch (v.kind) {
    case MessageValue::Kind::kText: return "<class 'str'>";
    case MessageValue::Kind::kFloat: return "<class 'float'>";
    default: return "<class 'int'>";
  }
}

void AppendJsonValue(std::string& out, const MessageValue& v) {
  switch (v.kind) {
    case MessageValue::Kind::kText: util::json::AppendString(out, v.text); break;
    case MessageValue::Kind::kInt: AppendInt(out, v.i); break;
    case MessageValue::Kind::kUnsigned: AppendInt(out, v.u); break;
    case MessageValue::Kind::kFloat: out += pytext::FloatText(v.d); break;
  }
}

// The frame's rule: no hashes for a mode of 0, 0.0 or False.
bool IsZero(const MessageMode& m) {
  if (m.isInt) return m.i == 0;
  const Value& v = *m.value;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number_float()) return v.get<double>() == 0.0;
  if (v.is_number_unsigned()) return v.get<uint64_t>() == 0;
  if (v.is_number_integer()) return v.get<int64_t>() == 0;
  return false;
}

}  // namespace

MessageEncoder::MessageEncoder(std::string ns, std::string eventspace) : ns_(std::move(ns)) {
  try {
    head_ = "{\"namespace\":" + util::json::Compact(Value(ns_)) +
            ",\"eventspace\":" + util::json::Compact(Value(eventspace)) + ",\"eventkey\":";
  } catch (const util::json::TextError&) {
    ok_ = false;  // a name that is not UTF-8 could never be sent
  }
}

std::string_view MessageEncoder::Encode(std::string_view eventkey, const MessageValue& value,
                                        const MessageMode& mode) const {
  thread_local std::string out;
  // One huge message must not pin its buffer for the thread's life.
  if (out.capacity() > 64 * 1024) std::string().swap(out);
  out.clear();
  if (!ok_) return {};
  out += head_;
  // Texts from the plugin language are UTF-8 already: no check on this path.
  util::json::AppendString(out, eventkey);
  out += ",\"value\":";
  AppendJsonValue(out, value);
  out += ",\"redundantmode\":";
  if (mode.isInt) {
    AppendInt(out, mode.i);
  } else {
    try {
      out += util::json::Compact(*mode.value);
    } catch (const util::json::TextError&) {
      out.clear();
      return {};
    }
  }
  if (IsZero(mode)) {
    out += ",\"spacehash\":null,\"eventhash\":null}";
    return out;
  }
  // Plugins send the same event key over and over: its space hash is kept
  // per thread and reused while the key comes again.
  thread_local std::string input;
  thread_local std::string lastSpaceInput;
  thread_local std::string lastSpaceHash;
  input.assign(ns_).append(eventkey);
  if (lastSpaceHash.empty() || input != lastSpaceInput) {
    lastSpaceHash = datamodel::Sha256Hex(input);
    lastSpaceInput = input;
  }
  AppendHashText(input, value);
  input += TypeText(value);
  out += ",\"spacehash\":\"";
  out += lastSpaceHash;
  out += "\",\"eventhash\":\"";
  out += datamodel::Sha256Hex(input);
  out += "\"}";
  return out;
}

}  // namespace quenby::plugin_resource
