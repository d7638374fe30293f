#pragma once
// The one value type shared by the store, the save file, the logs, message
// frames and the plugin bridge: null, bool, integer, float, text, list, object.
// Objects keep insertion order; integers and floats stay distinct (1 != 1.0).
#include <nlohmann/json.hpp>

namespace quenby {
using Value = nlohmann::ordered_json;
}  // namespace quenby
