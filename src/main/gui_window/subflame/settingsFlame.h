#pragma once
// Boxes and rows of the settings pages: the appearance-mode box, the access
// token row and the stream-instance row, plus the small text rules they
// share (UTC+9 "JTC" times, cutting by character, the load-error texts).
//
// Widgets are made and changed on the GUI thread only. The text helpers are
// pure and safe on any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/datamodel.h"
#include "ui/widget.h"

namespace quenby::settingsFlame {

// The first `count` characters (code points) of UTF-8 `text`; the whole text
// when it is shorter. Never cuts inside a multi-byte sequence.
std::string CutByCharacters(std::string_view text, std::size_t count);

// `seconds` since 1970-01-01 00:00 UTC shown at the fixed offset UTC+9 as
// "%Y-%m-%d %H:%M:%S" (no zone suffix), whatever the machine's time zone.
// Empty when the time falls outside the years 1 to 9999 at UTC+9.
std::optional<std::string> FormatJtcTime(std::int64_t seconds);

// Reads a stream instance's `created` text: a decimal number of seconds,
// fraction and exponent allowed, blanks around it ignored. Returns the whole
// seconds with the fraction dropped as the clock shows it (rounded to the
// microsecond first, then floored). Empty when the text is no finite number
// or the value is beyond the range FormatJtcTime can show.
std::optional<std::int64_t> ParseCreatedSeconds(std::string_view created);

// "Expires: <time> JTC"; a placeholder time when `exp` cannot be shown.
std::string ExpiryText(std::int64_t exp);

// The two lines of a stream-instance row's status label.
std::string InstanceStatusText(std::string_view created, bool publishing);

// The error text a user-information answer with `status` gives: none for
// 200, "Invalid Access Token" for 403, else "Faild API Access code:<status>".
std::optional<std::string> ApiErrorForStatus(int status);

// Shown when a load fails before its status could be judged or along the
// body's path.
inline constexpr const char* kLoadFailedText = "Faild Load User Infomation";

// The General page's box: caption "App Theme" and three radio buttons
// ("System Default", "Light Mode", "Dark Mode") sharing one variable. Built
// from the stored `appearance_mode` (written as "system" when missing); a
// choice stores the mode and applies it to the whole GUI at once.
class AppAppearanceModeFlame : public ui::Frame {
 public:
  explicit AppAppearanceModeFlame(const ui::Widget& master, const ui::Options& options = {});
  ~AppAppearanceModeFlame() override;
  AppAppearanceModeFlame(const AppAppearanceModeFlame&) = delete;
  AppAppearanceModeFlame& operator=(const AppAppearanceModeFlame&) = delete;

  // Command of the three radio buttons: store, apply, and 50 ms later give
  // the keyboard focus to the box.
  void set_app_lightmode();

  ui::Label app_lightmode_label;
  ui::StringVar app_appearance_mode;
  // The radio buttons, top to bottom (kept for tests).
  std::vector<ui::RadioButton> radioButtons;
};

// One saved access token on the Tokens page: the first 15 characters of the
// token, its expiry at UTC+9, "Use This" and "Delete".
class AccessTokenFlame : public ui::Frame {
 public:
  using UseCallback = std::function<void(const std::string& jwt_token)>;
  using DeleteCallback =
      std::function<void(const std::string& access_token_key, const std::string& header)>;

  AccessTokenFlame(const ui::Widget& master, UseCallback setCurrentAccessToken = nullptr,
                   DeleteCallback openDeleteAccessTokenForm = nullptr);
  ~AccessTokenFlame() override;
  AccessTokenFlame(const AccessTokenFlame&) = delete;
  AccessTokenFlame& operator=(const AccessTokenFlame&) = delete;

  // Fills the row. An expiry that cannot be shown (or no record) shows a
  // placeholder time.
  void reConfig(const std::optional<datamodel::AccessToken>& access_token = std::nullopt,
                const std::string& jwt_token = "????", const std::string& access_token_key = "");
  // "Use This": hands the row's whole token text to the page.
  void setCurrentUseAccessToken();
  // "Delete": hands the row's entry key and header to the page.
  void deleteAccessToken();

  UseCallback setCurrentAccessToken;
  DeleteCallback openDeleteAccessTokenForm;
  std::string jwt_token;
  std::string accessTokenHeader;
  std::string access_token_key;
  ui::Label token_header_label, token_exp_label;
  ui::Button usetoken_button, delete_button;
};

// One stream instance on the Stream page: display name, description (first
// 30 characters, or "no description"), creation time at UTC+9 and public or
// private status, and "Use This".
class StreamInstanceInfoFlame : public ui::Frame {
 public:
  using TargetCallback = std::function<void(const datamodel::StreamInstance& instance_info)>;

  explicit StreamInstanceInfoFlame(const ui::Widget& master,
                                   TargetCallback setTargetInstance = nullptr);
  ~StreamInstanceInfoFlame() override;
  StreamInstanceInfoFlame(const StreamInstanceInfoFlame&) = delete;
  StreamInstanceInfoFlame& operator=(const StreamInstanceInfoFlame&) = delete;

  // Fills the row; a `created` that cannot be shown gives a placeholder time.
  void reConfig(const datamodel::StreamInstance& instance_info);
  // "Use This": hands the row's record to the page (nothing before the
  // first reConfig).
  void setTargetInstance();

  TargetCallback settargetinstance;
  std::optional<datamodel::StreamInstance> instance_info;
  ui::Label displayname_label, description_label, instance_status_label;
  ui::Button usetoken_button;
};

}  // namespace quenby::settingsFlame
