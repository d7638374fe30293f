// A pasted access token: cut out of the text and decoded as a JSON Web
// Token whose claims fill the token record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/datamodel.h"
#include "lib/accesstokenlib.h"

using namespace quenby;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)accesstokenlib::decodeJWTToken(text);
  try {
    (void)accesstokenlib::DecodeAccessToken(text);
  } catch (const datamodel::ValidationError&) {
  }
  return 0;
}
