// The service's answers as the app reads them. The input's first line is
// the answer's Content-Type (it picks the text's decoding), the rest its
// body, read three ways: the user-info answer's instance list (settings
// page), an upload's error answer (uploader), and any answer as text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/datamodel.h"
#include "core/pytext.h"
#include "platform/httpclient.h"

using namespace quenby;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  http::Response resp;
  resp.status = 200;
  if (size_t nl = in.find('\n'); nl != std::string_view::npos) {
    resp.headers.push_back({"Content-Type", std::string(in.substr(0, nl))});
    in.remove_prefix(nl + 1);
  }
  resp.body = std::string(in);

  // User info: detail.body.tolvaneinstances, a list of instance records.
  try {
    const Value body = Value::parse(resp.Text());
    const Value& list = body.at("detail").at("body").at("tolvaneinstances");
    if (list.is_array()) {
      for (const Value& element : list) {
        if (!element.is_object()) break;
        auto record = datamodel::StreamInstance::FromDict(element);
        (void)record.ToDict();
      }
    }
  } catch (const Value::exception&) {
  } catch (const datamodel::ValidationError& e) {
    (void)e.what();
  }

  // An upload's 4xx answer: {"errorcode": ..., "error": ...} of any kind.
  Value err = Value::parse(resp.body, nullptr, /*allow_exceptions=*/false);
  if (err.is_object() && err.contains("errorcode") && err.contains("error"))
    (void)(pytext::Str(err["errorcode"]) + " " + pytext::Str(err["error"]));
  return 0;
}
