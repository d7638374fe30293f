// The settings scene, its menu column and its three pages (see
// settingsScene.h).
#include "main/gui_window/sceneflame/settingsScene.h"

#include <cmath>

#include "core/file/savemanager.h"
#include "core/pytext.h"
#include "core/quenby_api.h"
#include "lib/accesstokenlib.h"
#include "lib/app_dialog.h"
#include "platform/clock.h"
#include "ui/theme.h"

namespace quenby::settingsScene {
namespace {

// Builds the settings scene: a menu column beside one of three pages that share a single grid
// cell. Menu commands go through openPage, which swaps the page in and runs its onMount. The pages
// hold no lasting truth of their own: a handler writes to the savemanager store, then calls
// onMount, which reads the values back and refills labels and rows. Each list page builds its row
// widgets once and reuses them by hiding, reconfiguring and gridding them again. The pages must
// exist before the menu column, whose constructor already opens the General page.
constexpr const char* kNs = "app_system";
constexpr std::size_t kHeaderChars = 15;

// Builds a two-sided padding: for "pady", the first number is the space above and the second the
// space below.
Value Pad(int a, int b) { return Value::array({a, b}); }

// The text a stored value shows as: texts as they are, anything else as
// the plugin language prints it.
std::string ShownText(const Value& v) {
  return v.is_string() ? v.get<std::string>() : pytext::Str(v);
}

// The claims of a saved or pasted token, or none when it does not decode
// (claims the record refuses count the same).
std::optional<datamodel::AccessToken> Decode(const std::optional<std::string>& text) {
  // Callers only need to know whether a text is usable, so a decoding exception becomes an empty
  // result. This keeps one bad saved entry from aborting the whole listing in
  // TokenSetting::onMount.
  try {
    return accesstokenlib::DecodeAccessToken(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// The widget may already be gone when its window was closed first, so it is destroyed only if it
// still exists.
SettingsPage::~SettingsPage() {
  if (exists()) destroy();
}

// ---------------------------------------------------------------------------
// General page

GeneralSetting::GeneralSetting(const ui::Widget& master, const ui::Options& options)
    : SettingsPage(master, options) {
  grid_rowconfigure(0, {{"weight", 1}});
  grid_columnconfigure(0, {{"weight", 1}});
  app_lightmode_flame = std::make_unique<settingsFlame::AppAppearanceModeFlame>(*this);
  app_lightmode_flame->grid(
      {{"row", 0}, {"column", 0}, {"padx", 20}, {"pady", 10}, {"sticky", "ew"}});
}

// ---------------------------------------------------------------------------
// Tokens page

TokenSetting::TokenSetting(const ui::Widget& master, const ui::Options& options)
    : SettingsPage(master, options) {
  grid_rowconfigure(0, {{"weight", 1}});
  grid_columnconfigure(0, {{"weight", 1}});
  // The rows are created here but not gridded; onMount decides which of them appear. Their
  // callbacks lead back into this page, so a click on a row ends in a store write and a refill.
  for (int i = 0; i < kRows; ++i) {
    listFrames.push_back(std::make_unique<settingsFlame::AccessTokenFlame>(
        *this, [this](const std::string& jwt_token) { setCurrentAccessToken(jwt_token); },
        [this](const std::string& key, const std::string& header) {
          deleteAccessTokenForm(key, header);
        }));
  }
  addAccessTokenButton =
      ui::Button(*this, {{"text", "+ AddToken"}, {"command", [this] { addAccessToken(); }}});
  addAccessTokenButton.grid(
      {{"row", 0}, {"column", 0}, {"padx", 20}, {"pady", 10}, {"sticky", "nwe"}});
  current_access_token_place_label = ui::Label(*this, {{"text", "Current AccessToken"}});
  current_access_token_place_label.grid(
      {{"row", 1}, {"column", 0}, {"padx", 20}, {"pady", Pad(5, 1)}, {"sticky", "nw"}});
  current_access_token_label =
      ui::Label(*this, {{"text", "Nothing to use"}, {"font", Value::array({"Meiryo", 20})}});
  current_access_token_label.grid(
      {{"row", 2}, {"column", 0}, {"padx", 20}, {"pady", Pad(1, 10)}, {"sticky", "nw"}});
  nothing_token_label = ui::Label(*this, {{"text", "there are nothing token"}});
  // Must stay last, because onMount configures the labels and rows built above. During
  // construction the call resolves to this class's own onMount.
  onMount();
}

void TokenSetting::onMount() {
  currentAccessToken = savemanager::GetValueAsWriteDefault(kNs, "current_access_token", nullptr);
  savedAccessTokens = savemanager::GetValueAsWriteDefault(kNs, "access_token", Value::object());

  current_access_token_label.configure(
      {{"text", currentAccessToken.is_null() ? std::string("Nothing to use")
                                             : settingsFlame::CutByCharacters(
                                                   ShownText(currentAccessToken), kHeaderChars)}});

  // Hiding every row first matters because the loop below skips entries it cannot show; without
  // this, a skipped slot would keep displaying the token from the previous fill.
  for (auto& row : listFrames) row->grid_remove();
  // A hand-edited value that is no object holds no tokens we can list.
  if (!savedAccessTokens.is_object() || savedAccessTokens.empty()) {
    nothing_token_label.grid(
        {{"row", 3}, {"column", 0}, {"padx", 20}, {"pady", 10}, {"sticky", "w"}});
    return;
  }
  nothing_token_label.grid_remove();
  int slot = 0;
  for (const auto& [key, token] : savedAccessTokens.items()) {
    if (slot == kRows) break;
    // The slot is used up before the entry is checked, so unusable entries count towards the ten.
    // With entries good, undecodable, good, rows 0 and 2 are filled and placed in grid rows 3 and
    // 5, while row 1 stays hidden. The offset of 3 leaves room for the button and the two labels.
    const int i = slot++;
    if (!token.is_string()) continue;
    const std::string text = token.get<std::string>();
    auto record = Decode(text);
    if (!record) continue;  // the slot stays empty; later rows keep theirs
    listFrames[i]->reConfig(record, text, key);
    listFrames[i]->grid(
        {{"row", i + 3}, {"column", 0}, {"padx", 20}, {"pady", 10}, {"sticky", "ew"}});
  }
}

void TokenSetting::addAccessToken() {
  std::optional<std::string> answer;
  {
    app_dialog::InputDialog dialog({.title = "Add Accesstoken", .text = "Paste AccessToken here"});
    answer = dialog.get_input();
  }
  // The main window was closed while the dialog waited.
  if (!exists()) return;
  // A cancelled dialog and a text that does not decode both end here, with nothing saved and the
  // page unchanged.
  if (!answer || !Decode(answer)) return;

  // Works on a copy of the entries read by the last onMount. A stored value that is not an object
  // is replaced by a fresh object, so the insertion below has something to work on.
  Value tokens = savedAccessTokens.is_object() ? savedAccessTokens : Value::object();
  // Entry key: the time of adding, as the plugin language prints a float.
  // A clock that stepped back must not overwrite an earlier entry.
  double now = platform::GetClock().WallSeconds();
  std::string key = pytext::FloatText(now);
  // Steps to the next larger double until its text is unused. For a time near 1.7e9 seconds one
  // step is about 0.00000024 s, so the key still tells the time of adding.
  while (tokens.contains(key)) {
    now = std::nextafter(now, HUGE_VAL);
    key = pytext::FloatText(now);
  }
  tokens[key] = *answer;
  savedAccessTokens = tokens;
  savemanager::SetValue(kNs, "access_token", tokens);
  // A count of one means this is the sole entry, so it becomes the current token, replacing
  // whatever was current before. Both branches end in onMount, the first by way of
  // setCurrentAccessToken.
  if (tokens.size() == 1) {
    setCurrentAccessToken(*answer);
  } else {
    onMount();
  }
}

void TokenSetting::setCurrentAccessToken(const std::string& jwt_token) {
  // Stored first, because onMount takes the current token from the store and not from a member.
  savemanager::SetValue(kNs, "current_access_token", jwt_token);
  onMount();
}

void TokenSetting::deleteAccessTokenForm(const std::string& delete_token_key,
                                         const std::string& delete_token_header) {
  std::optional<std::string> answer;
  {
    app_dialog::ConfirmDialog dialog({.title = "Delete Confirm",
                                      .text = "Are you sure you want to delete this access token?",
                                      .subtext = "Token: " + delete_token_header});
    answer = dialog.get_input();
  }
  if (!exists() || !answer) return;

  // Both values are read again after the dialog has closed, so the removal applies to what is
  // stored now and not to the copy from the last onMount.
  const Value current = savemanager::GetValue(kNs, "current_access_token");
  Value tokens = savemanager::GetValue(kNs, "access_token");
  if (tokens.is_object()) {
    auto it = tokens.find(delete_token_key);
    // If the key is no longer stored, nothing is written and the page is merely refilled.
    if (it != tokens.end()) {
      // The current token is stored as text without its entry key, so the match is made on the
      // text. It is cleared before the entry is erased, while the iterator is still valid.
      if (current.is_string() && !current.get<std::string>().empty() && *it == current)
        savemanager::SetValue(kNs, "current_access_token", nullptr);
      tokens.erase(delete_token_key);
      savemanager::SetValue(kNs, "access_token", tokens);
    }
  }
  onMount();
}

// ---------------------------------------------------------------------------
// Stream page

void StreamInstanceSetting::InstanceMap::clear() {
  // Both containers are emptied together, since the index holds positions in the item list.
  items_.clear();
  index_.clear();
}

void StreamInstanceSetting::InstanceMap::put(const std::string& id,
                                             datamodel::StreamInstance record) {
  // The index maps an id to its position in items_. A new id gets the present size, which is the
  // place the append below fills. Putting a, b, a leaves a at 0 with the later record and b at 1.
  // Positions stay right because items are only appended, replaced in place or cleared all at
  // once.
  auto [it, fresh] = index_.emplace(id, items_.size());
  if (fresh) {
    items_.emplace_back(id, std::move(record));
  } else {
    items_[it->second].second = std::move(record);
  }
}

// The returned pointer refers into the item vector, so it is valid only until the next clear or
// the next put of a new id, which may reallocate. Null means the id is unknown.
const datamodel::StreamInstance* StreamInstanceSetting::InstanceMap::find(
    const std::string& id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : &items_[it->second].second;
}

StreamInstanceSetting::StreamInstanceSetting(const ui::Widget& master, const ui::Options& options)
    : SettingsPage(master, options) {
  grid_rowconfigure(0, {{"weight", 1}});
  grid_columnconfigure(0, {{"weight", 1}});
  current_target_instance_label = ui::Label(*this, {{"text", "Current Target Instance"}});
  current_target_instance_label.grid(
      {{"row", 0}, {"column", 0}, {"padx", 20}, {"pady", Pad(5, 1)}, {"sticky", "nw"}});
  current_access_token_flame_label =
      ui::Label(*this, {{"text", "Instance not Set"}, {"font", Value::array({"Meiryo", 20})}});
  current_access_token_flame_label.grid(
      {{"row", 1}, {"column", 0}, {"padx", 20}, {"pady", Pad(1, 10)}, {"sticky", "nw"}});
  nothing_instance_label = ui::Label(*this, {{"text", "there are nothing instance"}});
  // Rows are built hidden and filled by onMount, which this constructor does not call, so building
  // the page sends no request.
  for (int i = 0; i < kRows; ++i) {
    listFrames.push_back(std::make_unique<settingsFlame::StreamInstanceInfoFlame>(
        *this, [this](const datamodel::StreamInstance& info) { setTargetInstance(info); }));
  }
  api_error_label = ui::Label(*this, {{"text", ""}, {"text_color", "#ff8f92"}});
}

void StreamInstanceSetting::LoadTolvaneInstances() {
  try {
    auto response = quenby_api::GetTolvaneUserInfo();
    if (!response) throw std::runtime_error("no answer");
    // Set before the body is read, so an answer that parses keeps the message chosen for its
    // status. If a later step throws, the handler below replaces it with the general load failure
    // text.
    api_error = settingsFlame::ApiErrorForStatus(static_cast<int>(response->status));
    const Value body = Value::parse(response->Text());
    // A missing key makes at() throw, which leads to the handler. This and the list check come
    // before clear(), so an answer without a list leaves the previous instances in place.
    const Value& list = body.at("detail").at("body").at("tolvaneinstances");
    if (!list.is_array()) throw std::runtime_error("tolvaneinstances is no list");
    instaneList.clear();
    for (const Value& element : list) {
      if (!element.is_object()) throw std::runtime_error("instance is no object");
      auto record = datamodel::StreamInstance::FromDict(element);
      // The id is copied out first because the record is moved in the same call; passing record.id
      // directly would hand over a reference into an object being moved from.
      const std::string id = record.id;
      instaneList.put(id, std::move(record));
    }
  } catch (...) {
    api_error = settingsFlame::kLoadFailedText;
  }
}

void StreamInstanceSetting::onMount() {
  currentTargetInstanceid =
      savemanager::GetValueAsWriteDefault(kNs, "upload_target_instance_id", nullptr);
  // Loading comes before the label is filled, because the target's display name is looked up in
  // the list just received.
  LoadTolvaneInstances();

  std::string target = "Instance not Set";
  if (!currentTargetInstanceid.is_null()) {
    const datamodel::StreamInstance* hit = nullptr;
    if (currentTargetInstanceid.is_string())
      hit = instaneList.find(currentTargetInstanceid.get<std::string>());
    // A target that is not in the list is shown by its stored value: an unknown id "abc" appears
    // as "abc", and a stored number appears as its printed text.
    target = hit ? hit->displayname : ShownText(currentTargetInstanceid);
  }
  current_access_token_flame_label.configure({{"text", target}});

  if (instaneList.empty()) {
    for (auto& row : listFrames) row->grid_remove();
    nothing_instance_label.grid(
        {{"row", 2}, {"column", 0}, {"padx", 20}, {"pady", 10}, {"sticky", "w"}});
  } else {
    nothing_instance_label.grid_remove();
    for (auto& row : listFrames) row->grid_remove();
    int k = 0;
    for (const auto& [id, record] : instaneList.items()) {
      // Instances after the tenth get no row, yet the target lookup above still finds them because
      // it searches the whole map. Rows start at grid row 2, below the two labels, so three
      // instances occupy rows 2 to 4.
      if (k == kRows) break;
      listFrames[k]->reConfig(record);
      listFrames[k]->grid(
          {{"row", k + 2}, {"column", 0}, {"padx", 20}, {"pady", 5}, {"sticky", "ew"}});
      ++k;
    }
  }

  if (!api_error) {
    api_error_label.grid_remove();
  } else {
    api_error_label.configure({{"text", *api_error}});
    api_error_label.grid({{"row", 3}, {"column", 0}, {"padx", 20}, {"pady", 5}, {"sticky", "ews"}});
  }
}

void StreamInstanceSetting::setTargetInstance(const datamodel::StreamInstance& instance_info) {
  // The row's record is refilled by onMount: keep the id first.
  const std::string id = instance_info.id;
  savemanager::SetValue(kNs, "upload_target_instance_id", id);
  onMount();
}

// ---------------------------------------------------------------------------
// Menu column and scene

MenuButtonWidget::MenuButtonWidget(const ui::Widget& master, std::function<void()> openMainScene,
                                   std::function<void()> openGeneralSettings,
                                   std::function<void()> openTokenSettings,
                                   std::function<void()> openInstanceSettings)
    : ui::Frame(master) {
  // Row 3 holds the spacer and takes all the spare height, which pushes the Back button in row 4
  // to the foot of the column.
  grid_rowconfigure(3, {{"weight", 1}});
  grid_columnconfigure(0, {{"weight", 1}});
  configure({{"corner_radius", 0}});
  // This callback is copied while the others are moved, because the constructor calls it again at
  // its end; a moved-from function could be empty there.
  generalButton = ui::Button(*this, {{"text", "General"}, {"command", openGeneralSettings}});
  generalButton.grid(
      {{"row", 0}, {"column", 0}, {"padx", 10}, {"pady", Pad(10, 5)}, {"sticky", "ew"}});
  tokenlButton = ui::Button(*this, {{"text", "Tokens"}, {"command", std::move(openTokenSettings)}});
  tokenlButton.grid({{"row", 1}, {"column", 0}, {"padx", 10}, {"pady", 5}, {"sticky", "ew"}});
  instanceButton =
      ui::Button(*this, {{"text", "Stream"}, {"command", std::move(openInstanceSettings)}});
  instanceButton.grid({{"row", 2}, {"column", 0}, {"padx", 10}, {"pady", 5}, {"sticky", "ew"}});
  spaceFrame1 = ui::Frame(*this, {{"fg_color", "transparent"}});
  spaceFrame1.grid({{"row", 3}, {"column", 0}, {"sticky", "ns"}});
  backButton = ui::Button(*this, {{"text", "Back"}, {"command", std::move(openMainScene)}});
  backButton.grid({{"row", 4}, {"column", 0}, {"pady", Pad(10, 10)}, {"sticky", "s"}});
  openGeneralSettings();
}

MenuButtonWidget::~MenuButtonWidget() {
  if (exists()) destroy();
}

SettingsScene::SettingsScene(const ui::Widget& master, std::function<void()> openMainScene)
    : ui::Frame(master) {
  configure({{"fg_color", ui::Pair("#cccccc", "#1f1f1f")}});
  grid_rowconfigure(0, {{"weight", 1}});
  // Weight 0 keeps the menu column at the width it asks for, and the page column takes the
  // remaining width.
  grid_columnconfigure(0, {{"weight", 0}});
  grid_columnconfigure(1, {{"weight", 1}});
  currentMenu = nullptr;
  generalSettings = std::make_unique<GeneralSetting>(*this);
  tokenSettings = std::make_unique<TokenSetting>(*this);
  instanceSettings = std::make_unique<StreamInstanceSetting>(*this);
  // Created after the pages because its constructor calls openGeneralSettings, which dereferences
  // generalSettings and uses currentMenu. That call runs before menuButtons itself is assigned, so
  // openPage must not rely on it.
  menuButtons = std::make_unique<MenuButtonWidget>(
      *this, std::move(openMainScene), [this] { openGeneralSettings(); },
      [this] { openTokenSettings(); }, [this] { openInstanceSettings(); });
  menuButtons->grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});
}

SettingsScene::~SettingsScene() {
  if (exists()) destroy();
}

void SettingsScene::WriteStoreDefaults() {
  // In the order the build reads them: the General page's box, then the
  // Tokens page's first listing.
  savemanager::GetValueAsWriteDefault(kNs, "appearance_mode", "system");
  // These keys and defaults have to match those in TokenSetting::onMount. The upload target is
  // absent because building the scene does not run the Stream page's onMount.
  savemanager::GetValueAsWriteDefault(kNs, "current_access_token", nullptr);
  savemanager::GetValueAsWriteDefault(kNs, "access_token", Value::object());
}

void SettingsScene::openGeneralSettings() { openPage(*generalSettings); }
void SettingsScene::openTokenSettings() { openPage(*tokenSettings); }
void SettingsScene::openInstanceSettings() { openPage(*instanceSettings); }

void SettingsScene::openPage(SettingsPage& page) {
  // The pages share one cell, so the old one is removed before the new one is placed. Opening the
  // page already shown takes the same path: it is removed, gridded again and refreshed.
  if (currentMenu) currentMenu->grid_remove();
  currentMenu = &page;
  page.grid({{"row", 0}, {"column", 1}, {"sticky", "nsew"}});
  page.grid_rowconfigure(0, {{"weight", 1}});
  page.grid_columnconfigure(0, {{"weight", 1}});
  page.configure({{"fg_color", "transparent"}});
  page.onMount();
}

}  // namespace quenby::settingsScene
