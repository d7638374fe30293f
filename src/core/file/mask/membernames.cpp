/*
 * Looks a name up in a fixed list by whole, case-sensitive comparison: "upload_interval" matches,
 * "upload_interval2" and an empty name do not.
 */
#include "core/file/mask/membernames.h"

#include <algorithm>
#include <iterator>

namespace quenby::mask {

bool IsSaveFileMemberName(std::string_view name) {
  // A name added here can also end the fallback in nearnames.cpp when ':' follows, unless
  // EndsTheFallback excludes it as it does the two token names.
  static constexpr std::string_view kNames[] = {
      "app_system",        "plugin_saves",
      "access_token",      "appearance_mode",
      "app_window_size",   "current_access_token",
      "servicehost",       "upload_interval",
      "upload_retry_time", "upload_target_instance_id",
  };
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

}  // namespace quenby::mask
