// Boxes and rows of the settings pages (see settingsFlame.h).
#include "main/gui_window/subflame/settingsFlame.h"

#include "core/file/savemanager.h"
#include "core/pytext.h"
#include "ui/theme.h"

namespace quenby::settingsFlame {
namespace {

// Both limits count characters, not bytes.
constexpr std::size_t kTokenHeaderChars = 15;
constexpr std::size_t kDescriptionChars = 30;

// (text, value) of the appearance modes, top to bottom.
constexpr std::pair<const char*, const char*> kModes[] = {
    {"System Default", "system"},
    {"Light Mode", "light"},
    {"Dark Mode", "dark"},
};

// A pair pads the two sides differently: as "pady", (5, 0) means 5 above and none below.
Value Pad(int a, int b) { return Value::array({a, b}); }

}  // namespace

// ---------------------------------------------------------------------------
// AppAppearanceModeFlame

AppAppearanceModeFlame::AppAppearanceModeFlame(const ui::Widget& master, const ui::Options& options)
    : ui::Frame(master, options) {
  grid_columnconfigure(0, {{"weight", 1}});
  app_lightmode_label = ui::Label(*this, {{"text", "App Theme"}});
  app_lightmode_label.grid({{"row", 0}, {"column", 0}, {"padx", 20}, {"pady", 5}, {"sticky", "w"}});
  // A hand-edited value of another kind shows as its text and matches no
  // button.
  app_appearance_mode = ui::StringVar(
      pytext::Str(savemanager::GetValueAsWriteDefault("app_system", "appearance_mode", "system")));
  // Row 0 holds the heading, so the buttons start at 1.
  int row = 1;
  for (const auto& [text, value] : kModes) {
    // The buttons share one variable, which is what makes them exclude each other. The command
    // captures this box, so the box must stay at its address while they exist.
    ui::RadioButton button(*this, {{"text", text},
                                   {"command", [this] { set_app_lightmode(); }},
                                   {"variable", app_appearance_mode},
                                   {"value", value}});
    button.grid({{"row", row++}, {"column", 0}, {"padx", 20}, {"pady", 5}, {"sticky", "w"}});
    // The stored copy refers to the same widget, which outlives the local variable.
    radioButtons.push_back(button);
  }
}

AppAppearanceModeFlame::~AppAppearanceModeFlame() {
  // The parent window may have destroyed the widget already, and then there is nothing left to
  // destroy.
  if (exists()) destroy();
}

void AppAppearanceModeFlame::set_app_lightmode() {
  // The click has already set the variable, so it holds the new choice when this runs.
  savemanager::SetValue("app_system", "appearance_mode", app_appearance_mode.get());
  ui::SetAppearanceMode(app_appearance_mode.get());
  // Takes the focus ring off the clicked button.
  after(50, [this] { focus_set(); });
}

// ---------------------------------------------------------------------------
// AccessTokenFlame

AccessTokenFlame::AccessTokenFlame(const ui::Widget& master, UseCallback setCurrentAccessToken,
                                   DeleteCallback openDeleteAccessTokenForm)
    : ui::Frame(master),
      setCurrentAccessToken(std::move(setCurrentAccessToken)),
      openDeleteAccessTokenForm(std::move(openDeleteAccessTokenForm)) {
  grid_columnconfigure(0, {{"weight", 1}});
  // The texts set here are placeholders until reConfig fills the row.
  token_header_label = ui::Label(*this, {{"text", "accessTokenHeader"}});
  token_header_label.grid(
      {{"row", 0}, {"column", 0}, {"padx", 20}, {"pady", Pad(5, 0)}, {"sticky", "w"}});
  token_exp_label = ui::Label(*this, {{"text", "Expires: --:--:-- JTC"}});
  token_exp_label.grid({{"row", 1}, {"column", 0}, {"padx", 20}, {"pady", 0}, {"sticky", "w"}});
  usetoken_button = ui::Button(
      *this, {{"text", "Use This"}, {"command", [this] { setCurrentUseAccessToken(); }}});
  usetoken_button.grid(
      {{"row", 0}, {"column", 1}, {"padx", Pad(0, 10)}, {"pady", 5}, {"sticky", "e"}});
  delete_button =
      ui::Button(*this, {{"text", "Delete"}, {"command", [this] { deleteAccessToken(); }}});
  delete_button.grid(
      {{"row", 1}, {"column", 1}, {"padx", Pad(0, 10)}, {"pady", 5}, {"sticky", "e"}});
}

AccessTokenFlame::~AccessTokenFlame() {
  if (exists()) destroy();
}

void AccessTokenFlame::reConfig(const std::optional<datamodel::AccessToken>& access_token,
                                const std::string& jwt_token, const std::string& access_token_key) {
  // The full token is kept for "Use This". The shortened header serves only the label and the
  // delete dialog.
  this->jwt_token = jwt_token;
  accessTokenHeader = CutByCharacters(jwt_token, kTokenHeaderChars);
  this->access_token_key = access_token_key;
  // Without a decoded token the expiry shows as dashes, and the row still works with the raw text.
  const std::string expiry =
      access_token ? ExpiryText(access_token->exp) : std::string("Expires: --:--:-- JTC");
  token_header_label.configure({{"text", accessTokenHeader}});
  token_exp_label.configure({{"text", expiry}});
}

void AccessTokenFlame::setCurrentUseAccessToken() {
  // An empty callback makes the click do nothing; calling it unchecked would throw.
  if (setCurrentAccessToken) setCurrentAccessToken(jwt_token);
}

void AccessTokenFlame::deleteAccessToken() {
  // Passes the key and not the token, because the same token can be stored twice under different
  // keys. The header only tells the user which one is meant.
  if (openDeleteAccessTokenForm) openDeleteAccessTokenForm(access_token_key, accessTokenHeader);
}

// ---------------------------------------------------------------------------
// StreamInstanceInfoFlame

StreamInstanceInfoFlame::StreamInstanceInfoFlame(const ui::Widget& master,
                                                 TargetCallback setTargetInstance)
    : ui::Frame(master), settargetinstance(std::move(setTargetInstance)) {
  grid_columnconfigure(0, {{"weight", 1}});
  displayname_label = ui::Label(*this, {{"text", "displayname"}});
  displayname_label.grid(
      {{"row", 0}, {"column", 0}, {"padx", 20}, {"pady", Pad(5, 0)}, {"sticky", "w"}});
  description_label = ui::Label(*this, {{"text", "no description"}, {"text_color", "#909090"}});
  description_label.grid({{"row", 1}, {"column", 0}, {"padx", 20}, {"pady", 0}, {"sticky", "w"}});
  instance_status_label = ui::Label(*this, {{"text", "instance status"}, {"justify", "left"}});
  instance_status_label.grid(
      {{"row", 2}, {"column", 0}, {"padx", 20}, {"pady", Pad(0, 5)}, {"sticky", "w"}});
  // The constructor's parameter has the same name as the method and hides it, so the call needs
  // "this->".
  usetoken_button =
      ui::Button(*this, {{"text", "Use This"}, {"command", [this] { this->setTargetInstance(); }}});
  usetoken_button.grid(
      {{"row", 0}, {"column", 1}, {"padx", Pad(0, 10)}, {"pady", 5}, {"sticky", "e"}});
}

StreamInstanceInfoFlame::~StreamInstanceInfoFlame() {
  if (exists()) destroy();
}

void StreamInstanceInfoFlame::reConfig(const datamodel::StreamInstance& info) {
  // A copy is kept so that a later click hands over the instance this row shows, even after the
  // caller's list is gone.
  instance_info = info;
  const std::string status = InstanceStatusText(info.created, info.publishing);
  displayname_label.configure({{"text", info.displayname}});
  if (!info.description.empty()) {
    description_label.configure({{"text", CutByCharacters(info.description, kDescriptionChars)},
                                 {"justify", "left"},
                                 {"text_color", ui::Pair("#000000", "#f0f0f0")}});
  } else {
    // Rows are reused, so the grey has to be set again: the row may have shown a real description
    // in the normal text colour before.
    description_label.configure({{"text", "no description"}, {"text_color", "#909090"}});
  }
  instance_status_label.configure({{"text", status}});
}

void StreamInstanceInfoFlame::setTargetInstance() {
  // Until the first reConfig there is no instance to hand over, and a click does nothing.
  if (settargetinstance && instance_info) settargetinstance(*instance_info);
}

}  // namespace quenby::settingsFlame
