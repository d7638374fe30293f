// Shows every widget of the widget set, in light and dark, and saves
// screenshots with ImageMagick's import:
//   tool_ui_gallery [--shots DIR]      (DIR/gallery_light.png, gallery_dark.png)
// Without --shots the window stays open for a look by hand.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace ui = quenby::ui;
using quenby::Value;

// Builds one window holding a sample of each widget plus a separate dialog, then either hands
// control to the event loop or runs a timed capture. The widgets are locals of main and stay alive
// while the loop runs. In capture mode a timer photographs both windows in light, switches the
// appearance, and a second timer photographs them in dark and closes the application. The captures
// run as a child process that is waited for, which keeps the appearance switch from overtaking a
// shot.
extern char** environ;

namespace {

// Takes the window id as text and blocks until the child exits. The event loop stands still
// meanwhile, so the window must already be drawn when this is called.
void Shoot(const std::string& window, const std::string& file) {
  std::vector<std::string> args = {"import", "-window", window, file};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not grow or change from here until the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  // The spawn call finds the end of the argument list by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "import", nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("import");
    return;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::printf("saved %s\n", file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string shots;
  // Stopping one short keeps argv[i + 1] a real argument: a trailing --shots without a directory
  // is ignored. If the option is repeated, the last one wins.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--shots") shots = argv[i + 1];

  ui::SetAppearanceMode("light");
  ui::MainWindow app;
  app.title("Widget gallery");
  app.geometry("960x660");
  // Row 1 takes the spare height and column 0 the spare width, so the top strip and the control
  // column keep their requested sizes when the window grows.
  app.grid_rowconfigure(1, {{"weight", 1}});
  app.grid_columnconfigure(0, {{"weight", 1}});

  // Top: tabs and a plugin-like panel.
  ui::Frame top(app, {{"fg_color", "transparent"}});
  top.grid({{"row", 0},
            {"column", 0},
            {"columnspan", 2},
            {"sticky", "nsew"},
            {"padx", 8},
            {"pady", {8, 4}}});
  ui::SegmentedButton tabs(top, {{"values", Value::array({"Overview", "Counter", "Chat bridge"})}});
  tabs.set("Overview");
  tabs.grid({{"row", 0}, {"column", 0}, {"sticky", "nw"}});
  ui::Frame panel(top, {{"height", 120}});
  panel.grid({{"row", 1}, {"column", 0}, {"sticky", "nsew"}, {"pady", {6, 0}}});
  top.grid_columnconfigure(0, {{"weight", 1}});
  // The stretching column 1 with sticky "e" holds the entry and buttons at the right edge, away
  // from the labels.
  panel.grid_columnconfigure(1, {{"weight", 1}});
  ui::Label title(panel, {{"text", "Current Target Instance"}});
  title.grid({{"row", 0}, {"column", 0}, {"padx", 16}, {"pady", {10, 0}}, {"sticky", "w"}});
  ui::Label big(panel, {{"text", "Evening stream"}, {"font", Value::array({"", 20, "bold"})}});
  big.grid({{"row", 1}, {"column", 0}, {"padx", 16}, {"sticky", "w"}});
  ui::Label grey(panel, {{"text", "no description"}, {"text_color", "#909090"}});
  grey.grid({{"row", 2}, {"column", 0}, {"padx", 16}, {"pady", {0, 10}}, {"sticky", "w"}});
  ui::Entry entry(panel, {{"width", 230}});
  entry.insert("end", "pasted token text");
  entry.grid({{"row", 0}, {"column", 1}, {"padx", 16}, {"pady", {10, 0}}, {"sticky", "e"}});
  ui::Button use(panel, {{"text", "Use This"}});
  use.grid({{"row", 1}, {"column", 1}, {"padx", 16}, {"sticky", "e"}});
  ui::Button disabled(panel, {{"text", "Disabled"}, {"state", "disabled"}});
  disabled.grid({{"row", 2}, {"column", 1}, {"padx", 16}, {"pady", {0, 10}}, {"sticky", "e"}});

  // Bottom left: a log panel.
  ui::ScrollableFrame log(app);
  log.grid({{"row", 1}, {"column", 0}, {"sticky", "nsew"}, {"padx", {8, 4}}, {"pady", 4}});
  log.grid_columnconfigure(0, {{"weight", 1}});
  const char* kinds[] = {"log", "warn", "error"};
  Value colors = {{"log", ui::Pair("#d9dce1", "#3a3d44")},
                  {"warn", ui::Pair("#f5e6a8", "#5c5020")},
                  {"error", ui::Pair("#f4c2c2", "#6a2a2a")}};
  std::vector<ui::Frame> rows;
  std::vector<ui::Label> texts;
  for (int i = 0; i < 14; ++i) {
    // The kinds repeat in order: rows 0, 1 and 2 are log, warn and error, and row 3 is log again.
    // Each kind needs a matching key in colors.
    std::string k = kinds[i % 3];
    rows.emplace_back(log, ui::Options{{"fg_color", colors[k]}});
    // The empty column 1 absorbs the spare width, leaving the label at the left at its own width.
    rows.back().grid_columnconfigure(1, {{"weight", 1}});
    texts.emplace_back(rows.back(), ui::Options{{"text", "[" + k + "] Plugin Executer\nline " +
                                                             std::to_string(i) + " of the entry"},
                                                {"justify", "left"}});
    texts.back().grid({{"row", 0}, {"column", 0}, {"padx", 10}, {"pady", 6}, {"sticky", "we"}});
    // Rows are packed into the log while their labels are gridded inside the rows. Tk wants one
    // geometry manager per parent, so keep siblings on the same one.
    rows.back().pack({{"side", "top"}, {"fill", "x"}, {"expand", true}, {"pady", 1}});
  }

  // Bottom right: control column.
  ui::Frame menu(app, {{"width", 200}});
  menu.grid({{"row", 1}, {"column", 1}, {"sticky", "nsew"}, {"padx", {4, 8}}, {"pady", 4}});
  menu.grid_rowconfigure(5, {{"weight", 1}});
  ui::Button start(menu, {{"text", "Start Streaming"}});
  start.grid({{"row", 0}, {"column", 0}, {"padx", 10}, {"pady", {10, 5}}, {"sticky", "ew"}});
  ui::Button setting(menu, {{"text", "Setting"}});
  setting.grid({{"row", 1}, {"column", 0}, {"padx", 10}, {"pady", 5}, {"sticky", "ew"}});
  // All three radio buttons share this variable and so form one group. Its start value equals that
  // of the third button, which therefore shows as selected.
  ui::StringVar mode("dark");
  const char* modes[][2] = {{"System", "system"}, {"Light Mode", "light"}, {"Dark Mode", "dark"}};
  std::vector<ui::RadioButton> radios;
  for (int i = 0; i < 3; ++i) {
    radios.emplace_back(
        menu, ui::Options{{"text", modes[i][0]}, {"variable", mode}, {"value", modes[i][1]}});
    // The buttons fill rows 2 to 4. A fourth would land on row 5, where the status box sits.
    radios.back().grid({{"row", 2 + i}, {"column", 0}, {"padx", 20}, {"pady", 4}, {"sticky", "w"}});
  }
  ui::Frame status(menu, {{"border_width", 2}, {"border_color", ui::Pair("#cf2c2c", "#a91414")}});
  status.grid({{"row", 5}, {"column", 0}, {"padx", 10}, {"pady", 10}, {"sticky", "nsew"}});
  ui::Label st1(status, {{"text", "StreamTime"}});
  st1.grid({{"row", 0}, {"column", 0}, {"padx", 10}, {"pady", 5}, {"sticky", "w"}});
  ui::Label st2(status, {{"text", "01:02:03"}, {"font", Value::array({"", 22})}});
  st2.grid({{"row", 1}, {"column", 0}, {"padx", 10}, {"sticky", "w"}});

  // A modal-dialog look: message, entry, two buttons.
  ui::Toplevel dialog(app);
  dialog.title("Input");
  // Gives a position but no size, so the dialog fits its content.
  dialog.geometry("+980+40");
  dialog.grid_columnconfigure(0, {{"weight", 1}});
  dialog.grid_columnconfigure(1, {{"weight", 1}});
  ui::Label message(
      dialog,
      {{"text",
        "Paste the access token of the service here. Long messages wrap onto further lines."},
       {"width", 300},
       {"wraplength", 300}});
  message.grid(
      {{"row", 0}, {"column", 0}, {"columnspan", 2}, {"padx", 20}, {"pady", 20}, {"sticky", "ew"}});
  ui::Entry answer(dialog, {{"width", 230}});
  answer.grid({{"row", 1},
               {"column", 0},
               {"columnspan", 2},
               {"padx", 20},
               {"pady", {0, 20}},
               {"sticky", "ew"}});
  ui::Button ok(dialog, {{"text", "Ok"}, {"width", 100}, {"border_width", 0}});
  // The inner paddings of 10 and 10 make a gap of 20 between the buttons, equal to the outer
  // margins.
  ok.grid({{"row", 2}, {"column", 0}, {"padx", {20, 10}}, {"pady", {0, 20}}, {"sticky", "ew"}});
  ui::Button cancel(dialog, {{"text", "Cancel"}, {"width", 100}, {"border_width", 0}});
  cancel.grid({{"row", 2}, {"column", 1}, {"padx", {10, 20}}, {"pady", {0, 20}}, {"sticky", "ew"}});

  if (shots.empty()) {
    app.mainloop();
    return 0;
  }
  std::string id = ui::tcl::Call({"winfo", "id", "."});
  std::string did = ui::tcl::Call({"winfo", "id", dialog.path()});
  // The timer fires only once mainloop runs, and the delay gives the windows time to appear.
  // Capturing by reference works because main stays inside mainloop until the callbacks are done.
  app.after(600, [&] {
    Shoot(id, shots + "/gallery_light.png");
    Shoot(did, shots + "/dialog_light.png");
    ui::SetAppearanceMode("dark");
    // Nested so that the 400 ms count from the switch to dark, however long the light shots took,
    // leaving time to redraw.
    app.after(400, [&] {
      Shoot(id, shots + "/gallery_dark.png");
      Shoot(did, shots + "/dialog_dark.png");
      // Destroying the main window ends mainloop, which lets the program exit by itself.
      app.destroy();
    });
  });
  app.mainloop();
  return 0;
}
