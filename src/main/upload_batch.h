#pragma once
// What one upload interval collects, held as text: each message is kept as
// its compact JSON text (util::json::Compact's form), encoded once on the
// thread that adds it, so no per-message object crosses to the sender
// thread. A bucket's texts lie back to back in a few large blocks, which go
// back to the allocator in one piece when the batch has been sent.
//
// Not thread-safe: the uploader guards the buffer with its own lock.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/storevalue.h"

namespace quenby::uploader {

// One bucket's messages in arrival order.
class MessageList {
 public:
  MessageList() = default;
  // Encodes each message (tests and benchmarks build batches this way).
  MessageList(std::initializer_list<Value> messages);

  // Appends the JSON text of `message`. False (nothing added) when JSON
  // cannot carry it: a number that is not finite, text that is not UTF-8.
  bool push_back(const Value& message);
  // Appends a message already encoded; `json` must be one complete value in
  // util::json::Compact's form.
  void AppendEncoded(std::string_view json);
  // The next block is made at least this large (a guess of the bucket's
  // size in bytes, from the previous one).
  void ReserveBytes(size_t bytes);

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The texts joined by ",": the inside of the bucket's JSON array.
  size_t TextSize() const { return bytes_; }
  void AppendTextTo(std::string& out) const;
  // Appends the text to `out` and releases each block as soon as it is
  // copied, so a batch and its body never both exist whole.
  void MoveTextTo(std::string& out) &&;

  // Decoded messages, for tests: parses the texts on each call.
  std::vector<Value> Decode() const;
  Value operator[](size_t i) const;
  Value at(size_t i) const;

  // Iterates over decoded copies (tests).
  class const_iterator {
   public:
    const_iterator(std::shared_ptr<const std::vector<Value>> items, size_t i)
        : items_(std::move(items)), i_(i) {}
    const Value& operator*() const { return (*items_)[i_]; }
    const Value* operator->() const { return &(*items_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const const_iterator& o) const { return i_ != o.i_; }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    std::shared_ptr<const std::vector<Value>> items_;
    size_t i_;
  };
  const_iterator begin() const;
  const_iterator end() const;

 private:
  std::string& BlockFor(size_t bytes);

  std::vector<std::string> blocks_;
  size_t count_ = 0;
  size_t bytes_ = 0;
  size_t reserve_ = 0;
};

// One interval's messages: buckets in the order they were created, each
// with its messages in arrival order.
struct Batch {
  std::vector<std::pair<std::string, MessageList>> buckets;
  bool empty() const { return buckets.empty(); }
  // The request body {"timeline_data":{...}}, byte for byte what util::json::Compact
  // gives for the wrapped ToValue() object. Spends the batch, releasing its
  // memory block by block while the body grows.
  std::string EncodeBody() &&;
  // The JSON object sent as "timeline_data", decoded (tests, benchmarks).
  Value ToValue() &&;
};

}  // namespace quenby::uploader
