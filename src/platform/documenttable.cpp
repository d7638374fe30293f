/*
 * Scans a vector from front to back, with Matches as the shared test behind Search, FindFirst and
 * Remove.
 */
#include "platform/documenttable.h"

#include <algorithm>

namespace quenby::platform {
namespace {
bool Matches(const Value& doc, const std::string& field, const Value& value) {
  auto it = doc.find(field);
  // A document lacking the field never matches, not even a null value.
  return it != doc.end() && *it == value;
}
}  // namespace

void DocumentTable::Insert(Value doc) { docs_.push_back(std::move(doc)); }

std::vector<Value> DocumentTable::Search(const std::string& field, const Value& value) const {
  std::vector<Value> out;
  for (const Value& d : docs_)
    if (Matches(d, field, value)) out.push_back(d);
  return out;
}

const Value* DocumentTable::FindFirst(const std::string& field, const Value& value) const {
  // The pointer aims into docs_, so a later Insert, Remove or Clear can invalidate it.
  for (const Value& d : docs_)
    if (Matches(d, field, value)) return &d;
  return nullptr;
}

size_t DocumentTable::Remove(const std::string& field, const Value& value) {
  size_t before = docs_.size();
  // Kept documents move forward in order before erase drops the tail.
  docs_.erase(std::remove_if(docs_.begin(), docs_.end(),
                             [&](const Value& d) { return Matches(d, field, value); }),
              docs_.end());
  return before - docs_.size();
}

}  // namespace quenby::platform
