#pragma once
// A small in-memory document table: documents (JSON objects) kept in
// insertion order, found and removed by the exact value of one field.
// Not thread-safe: the owner guards it with its own lock.
#include <cstddef>
#include <string>
#include <vector>

#include "util/value.h"

namespace quenby::platform {

class DocumentTable {
 public:
  // Appends `doc` (an object).
  void Insert(Value doc);
  // Copies of the documents whose `field` equals `value` exactly, in order.
  std::vector<Value> Search(const std::string& field, const Value& value) const;
  // First such document, or nullptr when none.
  const Value* FindFirst(const std::string& field, const Value& value) const;
  // Removes every document whose `field` equals `value`; how many went.
  size_t Remove(const std::string& field, const Value& value);
  size_t size() const { return docs_.size(); }
  void Clear() { docs_.clear(); }

 private:
  std::vector<Value> docs_;
};

}  // namespace quenby::platform
