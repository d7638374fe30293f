#pragma once
// The namespaces and keys the app itself writes to the save file
// ("app_system", "current_access_token", "upload_target_instance_id", ...):
// the dump shows them wherever they stand.
#include <string_view>

namespace quenby::mask {

bool IsSaveFileMemberName(std::string_view name);

}  // namespace quenby::mask
