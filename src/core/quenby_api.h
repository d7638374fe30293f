#pragma once
// The service's REST interface: three calls, each one HTTPS request with
// the current access token as a bearer token. No state: every call reads
// `servicehost`, `upload_target_instance_id` and `current_access_token` of
// "app_system" from the store when it is made, so a new token, instance or
// host takes effect at the next call.
//
// Safety: the token goes only to the configured host. A `servicehost` that
// is not a plain host[:port] makes no request (a console line says why);
// the instance id is sent as one percent-encoded path segment; the token
// never appears on standard output or in a log.
//
// Thread-safety: any thread, any number at once. Each call blocks its
// thread until the answer, a time-out or an error.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/storevalue.h"
#include "platform/httpclient.h"

namespace quenby::quenby_api {

// The built-in host used while the store has no `servicehost`; never
// written to the store.
inline constexpr const char* kDefaultServiceHost = "api.tolvane.example";

// Raised by GetTolvaneUserInfo when no token is stored (null).
class InvalidAccessToken : public std::runtime_error {
 public:
  InvalidAccessToken() : std::runtime_error("InvalidAccessToken") {}
};

// GET /api/user/info, time-out 3 s; prints "status=<code>". The answer of
// any status, or nullopt when none arrived (the error's message printed).
// Throws InvalidAccessToken (nothing sent) when the token setting is null;
// an empty token text is sent as it is.
std::optional<http::Response> GetTolvaneUserInfo();

// POST /api/tolvane/instance/set/<id> with {"timeline_data": batch},
// time-out 5 s, nothing printed on success. nullopt after the in-app
// warning "TolvaneUploader" / "TargetInstanceId not set" or "AccessToken not
// set", or when no answer arrived (the error's message printed, e.g. for a
// batch holding NaN: nothing is sent then).
std::optional<http::Response> SetTolvaneInstanceData(const Value& timeline_data = Value::object());

// How the body of SetTolvaneInstanceData begins: this text, the batch's
// JSON, then "}".
inline constexpr const char* kTimelineBodyOpen = "{\"timeline_data\":";

// SetTolvaneInstanceData for a body already encoded (the uploader keeps its
// messages as text): `body` is the whole {"timeline_data": ...} text. It is
// lent to the request and given back unchanged, so a retry can send it
// again without a copy.
std::optional<http::Response> SetTolvaneInstanceBody(std::string& body);

// GET /api/tolvane/instance/get/<id>, time-out 5 s; prints "status=<code>".
// nullopt, silently, when the instance id or token is not set; nullopt
// when no answer arrived (the error's message printed).
std::optional<http::Response> GetTolvaneInstanceData();

// A setting counts as not set when it is null or has the plugin language's
// truth value false: false, 0, 0.0, "", [] or {}.
bool IsSettingSet(const Value& v);

// The pieces, open for tests.
// True for "name", "name:port", "1.2.3.4:port", "[v6]:port": letters,
// digits, "-" and "." in labels, port 1..65535.
bool IsValidServiceHost(std::string_view host);
// Percent-encodes everything but A-Z a-z 0-9 - _ . ~ (and the dots of "."
// and ".."), so the id stays one path segment; ordinary ids are unchanged.
std::string EncodePathSegment(std::string_view segment);

}  // namespace quenby::quenby_api
