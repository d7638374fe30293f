// The settings scene and its pages, driven as a user would under Xvfb: menu
// clicks, the dialogs answered through their buttons and entry, "Use This"
// and "Delete"; the Stream page against the loopback HTTPS fake.
#include "main/gui_window/sceneflame/settingsScene.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <cstring>

#include "support/https_fake.h"
#include "support/settings_gui.h"
#include "ui/theme.h"

namespace quenby::settingsScene {
namespace {

using quenby::testing::FakeAnswer;
using quenby::testing::HttpsFake;
using quenby::testing::SettingsGuiTest;
namespace ui = quenby::ui;
namespace sm = quenby::savemanager;

// ---- helpers ---------------------------------------------------------------

std::string B64(const std::string& bytes) {
  // The length macro counts the closing NUL and the padded variant, so the buffer is large enough
  // for the unpadded text. For "sig" it gives 5 bytes: 4 characters and the NUL, which the resize
  // below drops.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// A pasted token text that decodes: the token starts five characters after
// the first "n".
std::string Token(const std::string& id, long long exp = 1700000000) {
  // The id goes into the JSON unescaped, so it must hold no quote or backslash.
  const std::string claims =
      R"({"id":")" + id + R"(","user":"u","exp":)" + std::to_string(exp) + "}";
  // The signature is just the encoded text "sig", and the tokens still decode. The first 15
  // characters are the five-character prefix and ten of the fixed header, hence equal for every
  // id, so tests that must tell tokens apart compare the stored text.
  return "n1234" + B64(R"({"alg":"HS256","typ":"JWT"})") + "." + B64(claims) + "." + B64("sig");
}

// The grid row a widget sits in, or -1 when it is not gridded.
int GridRow(const ui::Widget& w) {
  // A widget that is not gridded has no "row" in its grid information. The row may arrive as a
  // number or as text, and both become an int.
  Value info = w.grid_info();
  if (!info.is_object() || !info.contains("row")) return -1;
  const Value& r = info["row"];
  return r.is_number() ? r.get<int>() : std::stoi(r.get<std::string>());
}

std::string Text(const ui::Widget& w) { return w.cget("text").get<std::string>(); }

// Reads the store instead of a widget, so a check shows what was saved and not merely what is
// displayed.
Value Stored(const std::string& key) { return sm::GetValue("app_system", key); }

// The creation time is a text of seconds since 1970, which lets tests also pass "0.75" or
// "yesterday".
Value Instance(const std::string& id, const std::string& name, const std::string& desc = "",
               const std::string& created = "0", bool publishing = true) {
  return {{"id", id},
          {"displayname", name},
          {"description", desc},
          {"created", created},
          {"publishing", publishing}};
}

// Nests the list under detail, body and tolvaneinstances, the path the Stream page needs. Tests
// write answers that break this path by hand.
std::string UserInfo(const Value& instances) {
  return Value{{"detail", {{"body", {{"tolvaneinstances", instances}}}}}}.dump();
}

// Holds one scene on the window and counts the calls of its back callback. Setup builds no scene:
// a test first writes the store values it wants and then calls Build(), because the General page
// reads its setting while it is being built.
class SceneTest : public SettingsGuiTest {
 protected:
  // Builds the scene as the main window does.
  void Build() {
    scene_ = std::make_unique<SettingsScene>(*app_, [this] { ++backs_; });
    scene_->grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});
    ui::testing::Pump(10);
  }

  // The order is fixed: General, Tokens, Stream. Comparing the result with a one-element vector
  // therefore checks both that the page is shown and that the other two are hidden.
  std::vector<SettingsPage*> GriddedPages() const {
    std::vector<SettingsPage*> out;
    for (SettingsPage* p : std::initializer_list<SettingsPage*>{scene_->generalSettings.get(),
                                                                scene_->tokenSettings.get(),
                                                                scene_->instanceSettings.get()})
      if (GridRow(*p) >= 0) out.push_back(p);
    return out;
  }

  // A member of the derived fixture, so it is destroyed before the members of the base fixture.
  std::unique_ptr<SettingsScene> scene_;
  int backs_ = 0;
};

// ---- scene and menu ----------------------------------------------------------

TEST_F(SceneTest, BuiltWithGeneralPageShownAndDefaultsWritten) {
  // No button is clicked here, so the values below come from building alone. The last check passes
  // "absent" as the fallback: a null already written by the Stream page would come back as null
  // and fail it.
  Build();
  EXPECT_EQ(scene_->currentMenu, scene_->generalSettings.get());
  EXPECT_EQ(GriddedPages(), std::vector<SettingsPage*>{scene_->generalSettings.get()});
  EXPECT_EQ(Stored("current_access_token"), nullptr);
  EXPECT_EQ(Stored("access_token"), Value::object());
  EXPECT_EQ(Stored("appearance_mode"), "system");
  // The Stream page has not asked the store (nor the service) yet.
  EXPECT_FALSE(sm::GetValue("app_system", "upload_target_instance_id", "absent").is_null());
}

TEST_F(SceneTest, MenuShowsExactlyOnePageAndBackCallsMainScene) {
  Build();
  auto& menu = *scene_->menuButtons;
  // Two buttons are pressed twice in a row on purpose: showing the page that is already shown must
  // leave it in place.
  struct Step {
    ui::Button* button;
    SettingsPage* page;
  } steps[] = {
      {&menu.tokenlButton, scene_->tokenSettings.get()},
      {&menu.instanceButton, scene_->instanceSettings.get()},
      {&menu.instanceButton, scene_->instanceSettings.get()},
      {&menu.generalButton, scene_->generalSettings.get()},
      {&menu.generalButton, scene_->generalSettings.get()},
      {&menu.tokenlButton, scene_->tokenSettings.get()},
  };
  for (auto& s : steps) {
    s.button->invoke();
    EXPECT_EQ(scene_->currentMenu, s.page);
    EXPECT_EQ(GriddedPages(), std::vector<SettingsPage*>{s.page});
    EXPECT_EQ(GridRow(*s.page), 0);
  }
  // The page buttons must not reach the back callback. "Back" in turn only calls it: the current
  // page stays as it was, here Tokens.
  EXPECT_EQ(backs_, 0);
  menu.backButton.invoke();
  EXPECT_EQ(backs_, 1);
  EXPECT_EQ(scene_->currentMenu, scene_->tokenSettings.get());
  EXPECT_EQ(Text(menu.generalButton), "General");
  EXPECT_EQ(Text(menu.tokenlButton), "Tokens");
  EXPECT_EQ(Text(menu.instanceButton), "Stream");
  EXPECT_EQ(Text(menu.backButton), "Back");
}

TEST_F(SceneTest, MenuColumnKeepsItsWidthAndBackStaysAtTheFoot) {
  // Without a weight the cell would not grow with the window, and the scene would keep its natural
  // size at both geometries.
  app_->grid_rowconfigure(0, {{"weight", 1}});
  app_->grid_columnconfigure(0, {{"weight", 1}});
  Build();
  auto& menu = *scene_->menuButtons;
  for (const char* size : {"900x600", "1100x800"}) {
    app_->geometry(size);
    // The new size takes effect through window events, so the widths are read only after the event
    // loop has run for a while.
    ui::testing::Pump(200);
    const int sceneW = scene_->winfo_width(), sceneH = scene_->winfo_height();
    EXPECT_EQ(menu.winfo_width(), 200) << size;
    EXPECT_EQ(menu.winfo_height(), sceneH) << size;
    // The page takes what the menu leaves: with a scene 900 px wide that is 700 px.
    EXPECT_EQ(scene_->generalSettings->winfo_width(), sceneW - 200) << size;
    // "Back" sits centred, 10 px above the column's foot.
    const int backBottom = menu.backButton.winfo_rooty() + menu.backButton.winfo_height();
    // All terms are screen coordinates or heights. With the menu's top at 0, a height of 600 and
    // the button ending at 590, the gap is 10.
    EXPECT_EQ(menu.winfo_rooty() + sceneH - backBottom, 10) << size;
    EXPECT_EQ(menu.generalButton.winfo_width(), 180) << size;
  }
}

// ---- General page ------------------------------------------------------------

TEST_F(SceneTest, AppearanceChoiceStoredAppliedAndKept) {
  Build();
  auto& box = *scene_->generalSettings->app_lightmode_flame;
  EXPECT_EQ(box.app_appearance_mode.get(), "system");
  ASSERT_EQ(box.radioButtons.size(), 3u);
  EXPECT_EQ(Text(box.radioButtons[2]), "Dark Mode");
  // Invoking the button sets the shared variable and runs the command, which stores the choice and
  // applies it at once.
  box.radioButtons[2].invoke();
  EXPECT_EQ(Stored("appearance_mode"), "dark");
  // The setting keeps the stored lower-case word, while the mode in effect is reported with a
  // capital.
  EXPECT_EQ(ui::GetAppearanceSetting(), "dark");
  EXPECT_EQ(ui::GetAppearanceMode(), "Dark");
  // The box takes the focus 50 ms after the click, so the wait must be longer than that. The query
  // with -lastfor also answers when the window itself does not hold the focus.
  ui::testing::Pump(120);
  EXPECT_EQ(ui::tcl::Call({"focus", "-lastfor", app_->path()}), box.path());
  box.radioButtons[1].invoke();
  EXPECT_EQ(Stored("appearance_mode"), "light");
  EXPECT_EQ(ui::GetAppearanceMode(), "Light");
  // Showing the page again changes nothing; a box built anew (the next
  // start) shows the stored choice.
  scene_->menuButtons->generalButton.invoke();
  EXPECT_EQ(box.app_appearance_mode.get(), "light");
  // Built directly on the window, so its value can only come from the store and not from the first
  // box.
  settingsFlame::AppAppearanceModeFlame again(*app_);
  EXPECT_EQ(again.app_appearance_mode.get(), "light");
}

TEST_F(SceneTest, HandEditedAppearanceSelectsNothingAndStays) {
  // Stored before Build(), since the box reads the value once, in its constructor. The text
  // matches none of the three button values, and a value that exists is not replaced by the
  // default.
  sm::SetValue("app_system", "appearance_mode", "purple");
  Build();
  EXPECT_EQ(scene_->generalSettings->app_lightmode_flame->app_appearance_mode.get(), "purple");
  EXPECT_EQ(Stored("appearance_mode"), "purple");
}

// ---- Tokens page -------------------------------------------------------------

class TokenTest : public SceneTest {
 protected:
  // Valid only after Build(), which creates the scene.
  TokenSetting& page() { return *scene_->tokenSettings; }

  // "+ AddToken", answered by typing `text` and pressing Ok (none: Cancel).
  void Add(const std::optional<std::string>& text) {
    // The answer is registered before the click because the click opens the dialog and returns
    // only once it is closed. The cast relies on the next dialog being the input dialog.
    AnswerNextDialog([text](ui::Toplevel& t) {
      auto& d = static_cast<app_dialog::InputDialog&>(t);
      if (!text) return d._cancel_button.invoke();
      d._entry.insert("end", *text);
      d._ok_button.invoke();
    });
    page().addAccessTokenButton.invoke();
  }

  // "Delete" on `row`, answered with Ok or Cancel; returns the subtext shown.
  std::string Delete(int row, bool ok) {
    // Filled by reference while the dialog is open, which works because the click below does not
    // return before the answer has run. The row is an index into listFrames, not a grid row: frame
    // 0 sits on grid row 3.
    std::string subtext;
    AnswerNextDialog([ok, &subtext](ui::Toplevel& t) {
      auto& d = static_cast<app_dialog::ConfirmDialog&>(t);
      subtext = Text(d._sublabel);
      (ok ? d._ok_button : d._cancel_button).invoke();
    });
    page().listFrames[row]->delete_button.invoke();
    return subtext;
  }

  // Gives one entry for each of the ten frames made in advance, with -1 for a hidden one, so a
  // comparison covers position and visibility together.
  std::vector<int> RowGridRows() {
    std::vector<int> out;
    for (auto& r : page().listFrames) out.push_back(GridRow(*r));
    return out;
  }

  std::string SaveFile() { return quenby::testing::ReadFileText(textfileio::SAVE_PATH()); }
};

TEST_F(TokenTest, FirstStartShowsNothing) {
  Build();
  scene_->menuButtons->tokenlButton.invoke();
  EXPECT_EQ(Text(page().current_access_token_label), "Nothing to use");
  // The label uses grid row 3, the same row as the first token frame, so the two must not be shown
  // together.
  EXPECT_EQ(GridRow(page().nothing_token_label), 3);
  EXPECT_EQ(RowGridRows(), std::vector<int>(10, -1));
}

TEST_F(TokenTest, AddFirstSecondAndDuplicate) {
  Build();
  scene_->menuButtons->tokenlButton.invoke();
  const std::string a = Token("a"), b = Token("b");
  Add(a);
  ASSERT_EQ(Stored("access_token").size(), 1u);
  // The first token added becomes the current one without a click on "Use This".
  EXPECT_EQ(Stored("current_access_token"), a);
  EXPECT_EQ(Text(page().current_access_token_label), a.substr(0, 15));
  EXPECT_EQ(GridRow(page().nothing_token_label), -1);
  EXPECT_EQ(GridRow(*page().listFrames[0]), 3);
  EXPECT_EQ(Text(page().listFrames[0]->token_header_label), a.substr(0, 15));
  // 1700000000 is 2023-11-14 22:13:20 UTC, and the label shows the time nine hours ahead, which
  // falls on the next day.
  EXPECT_EQ(Text(page().listFrames[0]->token_exp_label), "Expires: 2023-11-15 07:13:20 JTC");

  // The same text is added twice. Tokens are stored under keys of their own and not compared by
  // content, so both copies are kept.
  Add(b);
  Add(b);
  Value tokens = Stored("access_token");
  ASSERT_EQ(tokens.size(), 3u);
  std::vector<std::string> keys, texts;
  for (auto& [k, v] : tokens.items()) {
    keys.push_back(k);
    texts.push_back(v.get<std::string>());
    EXPECT_NE(k.find('.'), std::string::npos) << k;
  }
  EXPECT_EQ(texts, (std::vector<std::string>{a, b, b}));
  EXPECT_NE(keys[1], keys[2]);
  // Later additions leave the current token alone. The three frames then take rows 3, 4 and 5, the
  // frame index plus 3.
  EXPECT_EQ(Stored("current_access_token"), a);
  EXPECT_EQ(RowGridRows(), (std::vector<int>{3, 4, 5, -1, -1, -1, -1, -1, -1, -1}));
}

TEST_F(TokenTest, CancelEmptyAndJunkChangeNothing) {
  Build();
  scene_->menuButtons->tokenlButton.invoke();
  Add(Token("a"));
  ui::testing::Pump(150);  // let the save throttle write
  // Storing the same value again after the wait gives the file a chance to catch up before it is
  // read. The same two steps come before the second reading, so both texts are taken under equal
  // conditions.
  sm::SetValue("app_system", "access_token", Stored("access_token"));
  const Value before = Stored("access_token");
  const std::string file = SaveFile();
  // The answers fail at different points: Cancel, an empty entry, a text too short, and one that
  // does not decode. In "junk" the first "n" is at index 2, so the token would start at index 7,
  // past the end. The last has the prefix and three dotted parts, but they are no valid token.
  for (const std::optional<std::string>& answer :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("junk"), std::optional<std::string>("n1234not.a.token")}) {
    Add(answer);
    EXPECT_EQ(Stored("access_token").dump(), before.dump());
  }
  ui::testing::Pump(150);
  sm::SetValue("app_system", "access_token", Stored("access_token"));
  EXPECT_EQ(SaveFile(), file);
  EXPECT_EQ(RowGridRows()[1], -1);
}

TEST_F(TokenTest, UseThisAndDelete) {
  Build();
  scene_->menuButtons->tokenlButton.invoke();
  const std::string a = Token("a"), b = Token("bb"), c = Token("ccc");
  Add(a);
  Add(b);
  Add(c);
  // Frame 1 holds b, the second token added.
  page().listFrames[1]->usetoken_button.invoke();
  EXPECT_EQ(Stored("current_access_token"), b);
  EXPECT_EQ(Text(page().current_access_token_label), b.substr(0, 15));

  // Cancel deletes nothing.
  EXPECT_EQ(Delete(1, false), "Token: " + b.substr(0, 15));
  EXPECT_EQ(Stored("access_token").size(), 3u);

  // Another token: the current one stays.
  Delete(0, true);
  EXPECT_EQ(Stored("access_token").size(), 2u);
  // The rows close up after a delete: b moves from frame 1 to frame 0, so the next delete of frame
  // 0 hits the current token.
  EXPECT_EQ(Stored("current_access_token"), b);

  // The current token: cleared.
  Delete(0, true);
  EXPECT_EQ(Stored("access_token").size(), 1u);
  // One token, c, is still stored, but it is not made current in place of the deleted one.
  EXPECT_EQ(Stored("current_access_token"), nullptr);
  EXPECT_EQ(Text(page().current_access_token_label), "Nothing to use");

  Delete(0, true);
  // Removing the last token leaves an empty object, not null, so the next addition finds the kind
  // of value it expects.
  EXPECT_EQ(Stored("access_token"), Value::object());
  EXPECT_EQ(GridRow(page().nothing_token_label), 3);
  EXPECT_EQ(RowGridRows(), std::vector<int>(10, -1));
}

TEST_F(TokenTest, TwelveSavedShowTenAndUndecodableLeavesGap) {
  Value tokens = Value::object();
  for (int i = 0; i < 12; ++i)
    tokens[std::to_string(1700000000 + i) + ".5"] =
        i == 2 ? std::string("broken") : Token("t" + std::to_string(i));
  sm::SetValue("app_system", "access_token", tokens);
  Build();
  scene_->menuButtons->tokenlButton.invoke();
  // A frame's row is its index plus 3, even behind an entry that cannot be decoded. Entry 2 is
  // broken, so row 5 stays empty and entry 3 keeps row 6.
  EXPECT_EQ(RowGridRows(), (std::vector<int>{3, 4, -1, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(Text(page().listFrames[9]->token_header_label), Token("t9").substr(0, 15));
  // The limit of ten applies to the display only. The two tokens without a frame and the broken
  // one stay in the store.
  EXPECT_EQ(Stored("access_token").size(), 12u);
}

TEST_F(TokenTest, UnshowableExpiryAndBadStoreValuesStillBuild) {
  Value tokens = Value::object();
  tokens["1.0"] = Token("ms", 1700000000000LL);  // milliseconds by mistake
  tokens["2.0"] = 42;                            // hand-edited, not a text
  tokens["3.0"] = Token("neg", -1);
  sm::SetValue("app_system", "access_token", tokens);
  Build();
  auto& rows = page().listFrames;
  // Read as seconds, this value lies more than 50,000 years ahead, beyond a four-digit year, so
  // the dashes are shown.
  EXPECT_EQ(Text(rows[0]->token_exp_label), "Expires: --:--:-- JTC");
  // The number hides its own row only, and the token after it is still shown.
  EXPECT_EQ(GridRow(*rows[1]), -1);
  // One second before 1970 in UTC is 23:59:59 on the last day of 1969, and nine hours later it is
  // 08:59:59 on the first of January.
  EXPECT_EQ(Text(rows[2]->token_exp_label), "Expires: 1970-01-01 08:59:59 JTC");
}

TEST_F(TokenTest, SavedTokensNotAnObjectCountAsNone) {
  // A text, an array and a number stand for the wrong kinds. Each gets a scene of its own,
  // destroyed at the end of the round, so no widget state carries over.
  for (const Value& bad : {Value("junk"), Value::array({Token("a")}), Value(3)}) {
    sm::SetValue("app_system", "access_token", bad);
    SettingsScene scene(*app_, [] {});
    scene.openTokenSettings();
    EXPECT_EQ(GridRow(scene.tokenSettings->nothing_token_label), 3) << bad.dump();
  }
  // Adding a token then starts a fresh object.
  Build();
  // The store still holds 3, the last bad value, and adding a token has to replace it.
  scene_->menuButtons->tokenlButton.invoke();
  Add(Token("a"));
  EXPECT_EQ(Stored("access_token").size(), 1u);
  EXPECT_TRUE(Stored("access_token").is_object());
}

TEST_F(TokenTest, MainWindowClosedWhileDialogWaits) {
  Build();
  // Instead of answering, the callback destroys the main window under the open dialog. The click
  // must then return without using the widgets that are gone, and without adding a token.
  AnswerNextDialog([this](ui::Toplevel&) { app_->destroy(); });
  page().addAccessTokenButton.invoke();
  EXPECT_FALSE(app_->exists());
  EXPECT_EQ(Stored("access_token"), Value::object());
}

// ---- Stream page -------------------------------------------------------------

class StreamTest : public SceneTest {
 protected:
  void SetUp() override {
    // The base setup runs first. The host and a token are stored before any scene exists, because
    // without a token the page would send nothing.
    SceneTest::SetUp();
    fake_.TrustForThisProcess();
    sm::SetValue("app_system", "servicehost", fake_.host());
    sm::SetValue("app_system", "current_access_token", Token("a"));
  }
  StreamInstanceSetting& page() { return *scene_->instanceSettings; }

  // One click on "Stream" answered by `answer`.
  void Show(const FakeAnswer& answer) {
    // The script has to be ready before the click: the request is made during it, so the page
    // already shows the result when this returns.
    fake_.SetScript({answer});
    scene_->menuButtons->instanceButton.invoke();
  }

  std::vector<int> RowGridRows() {
    std::vector<int> out;
    for (auto& r : page().listFrames) out.push_back(GridRow(*r));
    return out;
  }
  std::string Error() {
    // The text counts only while the label is gridded on row 3. An empty result therefore means
    // that no error is shown, whatever text the hidden label still holds.
    return GridRow(page().api_error_label) == 3 ? Text(page().api_error_label) : "";
  }
  int Nothing() { return GridRow(page().nothing_instance_label); }

  HttpsFake fake_;
};

TEST_F(StreamTest, NothingSentBeforeShowingOrWithoutToken) {
  Build();
  // Building the page must not contact the service; only showing it does.
  EXPECT_TRUE(fake_.requests().empty());
  sm::SetValue("app_system", "current_access_token", nullptr);
  scene_->menuButtons->instanceButton.invoke();
  EXPECT_TRUE(fake_.requests().empty());
  // Without a token the page shows its fallback texts, and the error is the same one as for a
  // failed load.
  EXPECT_EQ(Text(page().current_access_token_flame_label), "Instance not Set");
  EXPECT_EQ(Stored("upload_target_instance_id"), nullptr);
  EXPECT_EQ(Nothing(), 2);
  EXPECT_EQ(Error(), "Faild Load User Infomation");
}

TEST_F(StreamTest, AnswersAndTheirTexts) {
  Build();
  Value two = Value::array({Instance("i1", "One"), Instance("i2", "Two")});
  Value twelve = Value::array();
  // Twelve entries are two more than the frames. The names hold a bracketed Tcl command that would
  // close the window if the text were evaluated, so they must appear literally.
  for (int i = 0; i < 12; ++i)
    twelve.push_back(Instance("id" + std::to_string(i), "[destroy .] " + std::to_string(i)));
  Value missing = Value::array({Instance("a", "A"), Instance("b", "B"), Instance("c", "C"),
                                Instance("d", "D"), Instance("e", "E")});
  // Only the third entry is incomplete. The two before it are still shown, while the two after it
  // are not.
  missing[2].erase("publishing");
  // The cases share one scene and run in order, so some expectations depend on the case before. A
  // 403 without detail keeps the two rows of the previous 403, and the last case keeps the two
  // rows left by the incomplete list.
  struct Case {
    const char* name;
    FakeAnswer answer;
    std::string error;
    int nothingRow;
    std::vector<int> rows;
  } cases[] = {
      {"200 with none",
       {.status = 200, .body = UserInfo(Value::array())},
       "",
       2,
       std::vector<int>(10, -1)},
      {"200 with twelve",
       {.status = 200, .body = UserInfo(twelve)},
       "",
       -1,
       {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"200 with none after some",
       {.status = 200, .body = UserInfo(Value::array())},
       "",
       2,
       std::vector<int>(10, -1)},
      {"403 with two",
       {.status = 403, .body = UserInfo(two)},
       "Invalid Access Token",
       -1,
       {2, 3, -1, -1, -1, -1, -1, -1, -1, -1}},
      {"403 without detail keeps the last list",
       {.status = 403, .body = R"({"detail":"no"})"},
       "Faild Load User Infomation",
       -1,
       {2, 3, -1, -1, -1, -1, -1, -1, -1, -1}},
      {"500 with the path",
       {.status = 500, .body = UserInfo(Value::array())},
       "Faild API Access code:500",
       2,
       std::vector<int>(10, -1)},
      {"not JSON",
       {.status = 200, .body = "<html>oops</html>"},
       "Faild Load User Infomation",
       2,
       std::vector<int>(10, -1)},
      {"third of five lacks a field",
       {.status = 200, .body = UserInfo(missing)},
       "Faild Load User Infomation",
       -1,
       {2, 3, -1, -1, -1, -1, -1, -1, -1, -1}},
      {"list is no array",
       {.status = 200, .body = R"({"detail":{"body":{"tolvaneinstances":{}}}})"},
       "Faild Load User Infomation",
       -1,
       {2, 3, -1, -1, -1, -1, -1, -1, -1, -1}},
  };
  size_t sent = 0;
  for (const auto& c : cases) {
    Show(c.answer);
    // Each click sends exactly one request, also when the answer is an error, so there is no
    // silent retry.
    EXPECT_EQ(fake_.requests().size(), ++sent) << c.name;
    EXPECT_EQ(Error(), c.error) << c.name;
    EXPECT_EQ(Nothing(), c.nothingRow) << c.name;
    // On this page a frame's row is its index plus 2, and unused frames must be hidden again when
    // the list gets shorter.
    EXPECT_EQ(RowGridRows(), c.rows) << c.name;
    if (std::string(c.name) == "200 with twelve") {
      EXPECT_EQ(Text(page().listFrames[0]->displayname_label), "[destroy .] 0");
      EXPECT_EQ(Text(page().listFrames[9]->displayname_label), "[destroy .] 9");
    }
  }
  auto req = fake_.requests().front();
  EXPECT_EQ(req.path, "/api/user/info");
  // The header carries the pasted text in full, with its five-character prefix, not the decoded
  // part alone.
  EXPECT_EQ(req.Header("Authorization"), "Bearer " + Token("a"));
}

TEST_F(StreamTest, RowContents) {
  Build();
  // 40 letters and 5 kana of three bytes each: 45 characters, but 55 bytes.
  const std::string desc45 =
      std::string(40, 'x') + "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE3\x81\x88\xE3\x81\x8A";
  Show({.status = 200,
        .body = UserInfo(Value::array({Instance("i1", "One", desc45, "0.75", false),
                                       Instance("i2", "Two", "", "yesterday", true),
                                       Instance("i1", "One again", "short", "0", true)}))});
  // Frames are refilled and not made anew, so these references stay good across the later answers.
  auto& r0 = *page().listFrames[0];
  auto& r1 = *page().listFrames[1];
  EXPECT_EQ(RowGridRows()[2], -1);  // the repeated id kept its first place
  // The later entry with the same id replaces the contents of the earlier one, so its long
  // description and private status do not appear.
  EXPECT_EQ(Text(r0.displayname_label), "One again");
  EXPECT_EQ(Text(r0.instance_status_label), "Create: 1970-01-01 09:00:00 JTC\nstatus Public");
  EXPECT_EQ(Text(r1.description_label), "no description");
  EXPECT_EQ(r1.description_label.cget("text_color"), "#909090");
  // "yesterday" is not a number, so only the time turns into dashes and the status is still shown.
  EXPECT_EQ(Text(r1.instance_status_label), "Create: --:--:-- JTC\nstatus Public");

  Show({.status = 200,
        .body = UserInfo(Value::array({Instance("i2", "Two", desc45, "0.75", false)}))});
  // The cut comes after 30 characters and so ends among the letters. Frame 0 held another instance
  // before, and its text and status are replaced too.
  EXPECT_EQ(Text(r0.description_label), std::string(30, 'x'));
  EXPECT_EQ(r0.description_label.cget("text_color"), ui::Pair("#000000", "#f0f0f0"));
  // The fraction of 0.75 is dropped, which leaves second 0: 09:00:00 at nine hours ahead.
  EXPECT_EQ(Text(r0.instance_status_label), "Create: 1970-01-01 09:00:00 JTC\nstatus Private");
  Show({.status = 200,
        .body = UserInfo(Value::array({Instance("i2", "Two", std::string(25, 'y') + desc45)}))});
  // 25 of one letter leave room for 5 of the next before the limit of 30.
  EXPECT_EQ(Text(r0.description_label), std::string(25, 'y') + std::string(5, 'x'));
}

TEST_F(StreamTest, UseThisStoresTargetAndReloads) {
  sm::SetValue("app_system", "upload_target_instance_id", "gone");
  Build();
  Show({.status = 200,
        .body = UserInfo(Value::array({Instance("i1", "One"), Instance("i2", "Two")}))});
  // The stored id is not in the list, so the label falls back to the id itself.
  EXPECT_EQ(Text(page().current_access_token_flame_label), "gone");
  page().listFrames[1]->usetoken_button.invoke();
  EXPECT_EQ(Stored("upload_target_instance_id"), "i2");
  // One request came from showing the page and one from the reload after the click. The label can
  // now show the name, since the id is in the list.
  EXPECT_EQ(fake_.requests().size(), 2u);
  EXPECT_EQ(Text(page().current_access_token_flame_label), "Two");
}

TEST_F(StreamTest, FailuresWithoutAnswer) {
  Build();
  // A refused port.
  {
    int port;
    {
      // The inner block ends this server after its port is read, so nothing listens there when the
      // page connects.
      HttpsFake gone;
      port = gone.port();
    }
    sm::SetValue("app_system", "servicehost", "127.0.0.1:" + std::to_string(port));
    scene_->menuButtons->instanceButton.invoke();
    EXPECT_EQ(Error(), "Faild Load User Infomation");
  }
  // A pasted token with a line break cannot add a header: nothing is sent.
  sm::SetValue("app_system", "servicehost", fake_.host());
  sm::SetValue("app_system", "current_access_token", Token("a") + "\r\nX-Injected: 1");
  scene_->menuButtons->instanceButton.invoke();
  EXPECT_EQ(Error(), "Faild Load User Infomation");
  // This covers both halves: the first attempt went to the other port, and the second stopped
  // before sending.
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(StreamTest, AnswerOverTheServiceCapShowsTheLoadFailedText) {
  Build();
  // Well-formed user information, but larger than the client accepts.
  const std::string huge(size_t{9} << 20, 'd');
  // The description alone is 9 << 20, or 9,437,184 bytes. The status and the JSON are in order, so
  // size is what makes the load fail.
  Show({.status = 200, .body = UserInfo(Value::array({Instance("i1", "One", huge)}))});
  EXPECT_EQ(Error(), "Faild Load User Infomation");
  EXPECT_EQ(Nothing(), 2);
}

TEST_F(StreamTest, SilentOrTricklingServerHoldsThePageAboutThreeSeconds) {
  Build();
  // The first server stays silent for long, while the second keeps sending small pieces. A limit
  // on the wait for the next piece would not stop the second, so the whole request needs a
  // deadline. Its trailing spaces are legal after JSON and only lengthen the answer.
  const FakeAnswer answers[] = {
      {.status = 200, .body = UserInfo(Value::array()), .delay = 30},
      {.status = 200, .body = UserInfo(Value::array()) + std::string(200, ' '), .trickle = 0.5},
  };
  for (const auto& a : answers) {
    // A steady clock is not moved by changes to the system time. The bounds below leave room
    // around three seconds: the lower one shows that the page did wait, the upper one that it gave
    // up.
    const auto start = std::chrono::steady_clock::now();
    Show(a);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(Error(), "Faild Load User Infomation");
    EXPECT_LT(took, 4.5);
    EXPECT_GT(took, 2.5);
  }
}

}  // namespace
}  // namespace quenby::settingsScene
