// A plugin folder whose plugin.json holds any bytes, read by the plugin
// scan (with a harmless main.py beside it).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/file/textfileio.h"
#include "fuzz_support.h"

using namespace quenby;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto folder = [] {
    auto f = fuzzing::DataRoot() / "QuenbyAppData" / "plugin" / "p";
    std::filesystem::create_directories(f);
    fuzzing::WriteFile(f / "main.py", "pass\n");
    return f;
  }();
  fuzzing::WriteFile(folder / "plugin.json",
                     std::string_view(reinterpret_cast<const char*>(data), size));
  (void)textfileio::loadRawPluginData();
  return 0;
}
