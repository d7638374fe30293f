/*
 * Makes the service's HTTPS calls from settings read afresh on each call. Every call follows the
 * same path: read host, token and, where needed, instance id, reject unusable settings, build the
 * request through BaseRequest, then send it. The two upload functions share PostTimeline and
 * differ only in the callable that fills in the body. Transport errors are caught, printed and
 * turned into nullopt, so a caller sees a response of whatever status or nothing; the one
 * exception thrown on purpose is InvalidAccessToken.
 */
#include "core/quenby_api.h"

#include <cctype>

#include "core/console.h"
#include "core/file/savemanager.h"
#include "core/file/tokenprotect.h"
#include "core/logmanager.h"
#include "core/pytext.h"
#include "util/jsontext.h"

namespace quenby::quenby_api {

// Works on the stored type, not on the text: the number 0 is not set, but the text "0" is, because
// only an empty text counts as false.
bool IsSettingSet(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return false;
    case Value::value_t::boolean: return v.get<bool>();
    case Value::value_t::number_integer: return v.get<int64_t>() != 0;
    case Value::value_t::number_unsigned: return v.get<uint64_t>() != 0;
    case Value::value_t::number_float: return v.get<double>() != 0.0;
    case Value::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object: return !v.empty();
    default: return true;
  }
}

namespace {

constexpr const char* kNs = "app_system";
bool IsSet(const Value& v) { return IsSettingSet(v); }

std::string ServiceHost() {
  // Str lets a setting stored as something other than text still yield a string; CheckHost then
  // judges the result before it enters a URL.
  return pytext::Str(savemanager::GetValue(kNs, "servicehost", kDefaultServiceHost));
}

// A host that would make a URL aim elsewhere ("evil.example/", "a@b",
// "x#") must never receive the token.
bool CheckHost(const std::string& host) {
  if (IsValidServiceHost(host)) return true;
  // The host comes from the save file, which the app never writes it to.
  console::PrintLine("Invalid servicehost: " + tokenprotect::RedactAddressForLog(host) +
                     " (expected host[:port]); no request sent");
  return false;
}

// Callers must have checked the token and host first: a null token would be sent here as the text
// None. Restricting the schemes to HTTPS keeps the bearer token off plain connections.
http::Request BaseRequest(const std::string& method, const std::string& url, const Value& token,
                          double timeout) {
  http::Request req;
  req.method = method;
  req.url = url;
  req.timeout = timeout;
  req.schemes = http::Schemes::kHttpsOnly;
  req.headers = {{"Authorization", "Bearer " + pytext::Str(token)}};
  return req;
}

}  // namespace

bool IsValidServiceHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    // At least two characters must stand between the brackets, so "[::]", with its closing bracket
    // at index 3, is the shortest form accepted.
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : host.substr(1, close - 1))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
    name = {};
  } else {
    // The split is at the first colon, so any further colon lands in the port and fails the digit
    // check. A bare "::1" fails earlier, since its name part is empty; IPv6 addresses need
    // brackets.
    size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    // 253 characters for the name and 63 for a label are the DNS limits.
    if (name.empty() || name.size() > 253) return false;
    size_t label = 0;
    // Runs one step past the end so that the last label is checked like the others. The end test
    // comes before name[i] is read. An empty label fails, which rules out "a..b", ".a" and "a.".
    for (size_t i = 0; i <= name.size(); ++i) {
      if (i == name.size() || name[i] == '.') {
        if (label == 0 || label > 63) return false;
        label = 0;
        continue;
      }
      char c = name[i];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
      ++label;
    }
  }
  if (!port.empty()) {
    // Checked before the conversion, so n cannot exceed 99999 and the addition cannot overflow.
    if (port.size() > 5) return false;
    long n = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return false;
  }
  return true;
}

std::string EncodePathSegment(std::string_view segment) {
  static const char* hex = "0123456789ABCDEF";
  // A segment of "." or ".." would be taken as a path step, so its dots are encoded: ".." becomes
  // "%2E%2E", while "a.b" keeps its dot.
  bool dots_only = segment == "." || segment == "..";
  std::string out;
  // Bytes are read as unsigned so that c >> 4 stays within 0..15 as an index into hex. A slash,
  // 0x2F, becomes "%2F".
  for (unsigned char c : segment) {
    bool plain = std::isalnum(c) || c == '-' || c == '_' || c == '~' || (c == '.' && !dots_only);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<http::Response> GetTolvaneUserInfo() {
  std::string host = ServiceHost();
  Value token = savemanager::GetValueAsWriteDefault(kNs, "current_access_token", nullptr);
  // Thrown outside the try block and before the host check, so a missing token is reported even
  // when the host is invalid too. Only null counts here, unlike IsSet in the other calls.
  if (token.is_null()) throw InvalidAccessToken();
  if (!CheckHost(host)) return std::nullopt;
  try {
    http::Request req = BaseRequest("GET", "https://" + host + "/api/user/info", token, 3.0);
    // The settings page waits for this answer on the GUI thread: the whole
    // call, not each phase of it, is held to the 3 s.
    req.total_timeout = 3.0;
    http::Response resp = http::Send(req);
    console::PrintLine("status=" + std::to_string(resp.status));
    return resp;
  } catch (const http::HttpError& e) {
    console::PrintLine(e.what());
    return std::nullopt;
  }
}

namespace {
// The settings checks and the request of SetTolvaneInstanceData; `body`
// gives the request body, made only once the checks have passed.
template <typename MakeBody>
std::optional<http::Response> PostTimeline(MakeBody&& body) {
  std::string host = ServiceHost();
  Value id = savemanager::GetValueAsWriteDefault(kNs, "upload_target_instance_id", nullptr);
  Value token = savemanager::GetValueAsWriteDefault(kNs, "current_access_token", nullptr);
  if (!IsSet(id)) {
    logmanager::PrintLog_warn({"TolvaneUploader", "TargetInstanceId not set"});
    return std::nullopt;
  }
  if (!IsSet(token)) {
    logmanager::PrintLog_warn({"TolvaneUploader", "AccessToken not set"});
    return std::nullopt;
  }
  if (!CheckHost(host)) return std::nullopt;
  try {
    std::string url =
        "https://" + host + "/api/tolvane/instance/set/" + EncodePathSegment(pytext::Str(id));
    http::Request req = BaseRequest("POST", url, token, 5.0);
    req.headers.insert(req.headers.begin(), {"Content-Type", "application/json"});
    return body(req);
  } catch (const http::HttpError& e) {
    console::PrintLine(e.what());
    return std::nullopt;
  } catch (const util::json::TextError& e) {
    console::PrintLine(e.what());
    return std::nullopt;
  }
}
}  // namespace

std::optional<http::Response> SetTolvaneInstanceData(const Value& timeline_data) {
  return PostTimeline([&](http::Request& req) {
    // Wrapped by hand: copying a large batch into a wrapper object would
    // double the memory of every upload.
    std::string body = kTimelineBodyOpen;
    body += util::json::Compact(timeline_data);
    // Closes the object that kTimelineBodyOpen began; an empty batch gives {"timeline_data":{}}.
    body += '}';
    req.body = std::move(body);
    return http::Send(req);
  });
}

std::optional<http::Response> SetTolvaneInstanceBody(std::string& body) {
  return PostTimeline([&](http::Request& req) {
    req.body = std::move(body);
    // Hands the text back when the lambda ends, whether Send returns or throws; on a throw this
    // happens before PostTimeline's handler runs. It must be created after the move into req.body,
    // and the request it refers to belongs to PostTimeline, which outlives the lambda.
    struct GiveBack {
      http::Request& req;
      std::string& body;
      ~GiveBack() { body = std::move(*req.body); }
    } giveBack{req, body};
    return http::Send(req);
  });
}

std::optional<http::Response> GetTolvaneInstanceData() {
  std::string host = ServiceHost();
  Value id = savemanager::GetValueAsWriteDefault(kNs, "upload_target_instance_id", nullptr);
  Value token = savemanager::GetValueAsWriteDefault(kNs, "current_access_token", nullptr);
  // No warning here, unlike the upload path: an unset id or token simply means there is nothing to
  // fetch.
  if (!IsSet(id) || !IsSet(token)) return std::nullopt;
  if (!CheckHost(host)) return std::nullopt;
  try {
    http::Response resp = http::Send(BaseRequest(
        "GET",
        "https://" + host + "/api/tolvane/instance/get/" + EncodePathSegment(pytext::Str(id)),
        token, 5.0));
    console::PrintLine("status=" + std::to_string(resp.status));
    return resp;
  } catch (const http::HttpError& e) {
    console::PrintLine(e.what());
    return std::nullopt;
  }
}

}  // namespace quenby::quenby_api
