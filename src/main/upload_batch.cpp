#include "main/upload_batch.h"

#include <algorithm>

#include "core/quenby_api.h"
#include "util/jsontext.h"

namespace quenby::uploader {
namespace {

// Blocks stay small enough that filling one never copies much (an append
// that opens a block moves nothing), and large enough that a flood makes
// few of them.
constexpr size_t kMinBlock = 4 * 1024;
constexpr size_t kMaxBlock = 1024 * 1024;

}  // namespace

MessageList::MessageList(std::initializer_list<Value> messages) {
  for (const Value& m : messages) push_back(m);
}

bool MessageList::push_back(const Value& message) {
  std::string text;
  try {
    text = util::json::Compact(message);
  } catch (const util::json::TextError&) {
    return false;
  }
  AppendEncoded(text);
  return true;
}

void MessageList::ReserveBytes(size_t bytes) { reserve_ = std::min(bytes, kMaxBlock); }

std::string& MessageList::BlockFor(size_t bytes) {
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < bytes) {
    size_t want = blocks_.empty() ? std::max(reserve_, kMinBlock)
                                  : std::min(blocks_.back().capacity() * 2, kMaxBlock);
    blocks_.emplace_back().reserve(std::max(want, bytes));
  }
  return blocks_.back();
}

void MessageList::AppendEncoded(std::string_view json) {
  const size_t need = json.size() + (count_ ? 1 : 0);
  std::string& block = BlockFor(need);
  if (count_) block += ',';
  block += json;
  ++count_;
  bytes_ += need;
}

void MessageList::AppendTextTo(std::string& out) const {
  for (const std::string& b : blocks_) out += b;
}

void MessageList::MoveTextTo(std::string& out) && {
  for (std::string& b : blocks_) {
    out += b;
    std::string().swap(b);
  }
  blocks_.clear();
  count_ = bytes_ = 0;
}

std::vector<Value> MessageList::Decode() const {
  std::string text = "[";
  AppendTextTo(text);
  text += ']';
  return Value::parse(text).get<std::vector<Value>>();
}

Value MessageList::operator[](size_t i) const { return Decode()[i]; }

Value MessageList::at(size_t i) const { return Decode().at(i); }

MessageList::const_iterator MessageList::begin() const {
  return const_iterator(std::make_shared<const std::vector<Value>>(Decode()), 0);
}

MessageList::const_iterator MessageList::end() const { return const_iterator(nullptr, count_); }

std::string Batch::EncodeBody() && {
  std::vector<std::string> keys;
  keys.reserve(buckets.size());
  size_t total = std::char_traits<char>::length(quenby_api::kTimelineBodyOpen) + 3;
  for (const auto& [key, messages] : buckets) {
    keys.push_back(util::json::Compact(Value(key)));
    total += keys.back().size() + messages.TextSize() + 4;  // ':' '[' ']' ','
  }
  // Sized once: growing a body of hundreds of megabytes by doubling would
  // copy it again and again.
  std::string body;
  body.reserve(total);
  body += quenby_api::kTimelineBodyOpen;
  body += '{';
  for (size_t i = 0; i < buckets.size(); ++i) {
    if (i) body += ',';
    body += keys[i];
    body += ":[";
    std::move(buckets[i].second).MoveTextTo(body);
    body += ']';
  }
  body += "}}";
  buckets.clear();
  return body;
}

Value Batch::ToValue() && {
  Value out = Value::object();
  // Keys are already unique: fill the ordered map's storage directly instead
  // of a lookup per bucket.
  auto& members = out.get_ref<Value::object_t&>();
  members.reserve(buckets.size());
  for (auto& [key, messages] : buckets) {
    Value list = Value::array();
    list.get_ref<Value::array_t&>() = messages.Decode();
    members.Container::emplace_back(key, std::move(list));
  }
  buckets.clear();
  return out;
}

}  // namespace quenby::uploader
