#pragma once
// What widget options and bindings carry: an option value (Option, Options)
// and what a binding learns of its event (Event). Shared by the widget
// handles (widget.h) and the nodes behind them (node.h), below both.
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/value.h"

namespace quenby::ui {

namespace internal {
class Node;
struct VarState;
}  // namespace internal

class StringVar;

// What a binding's callback learns about the event that fired it.
struct Event {
  std::string widget;  // path of the window the event went to
  int x = 0, y = 0;    // pointer position in that window
  int x_root = 0, y_root = 0;
  int width = 0, height = 0;  // for <Configure>
  int delta = 0;              // for <MouseWheel>
  std::string keysym;         // for key events
  std::string char_;          // the character typed, if any
};

// One option value: a plain value (text, number, bool, colour, pair, list,
// font), a command (no argument, or the chosen text for segmented buttons) or
// a StringVar (option "variable").
class Option {
 public:
  using Command = std::function<void(const std::string&)>;

  template <class T>
  requires(!std::is_invocable_v<T&> && !std::is_invocable_v<T&, const std::string&> &&
           !std::is_same_v<std::decay_t<T>, StringVar> && std::is_constructible_v<Value, T>)
      Option(T&& v)
      : value_(std::forward<T>(v)) {}

  template <class F>
  requires std::is_invocable_v<F&> Option(F f)
      : command_([f = std::move(f)](const std::string&) mutable { f(); }), is_command_(true) {}

  template <class F>
  requires(!std::is_invocable_v<F&> && std::is_invocable_v<F&, const std::string&>) Option(F f)
      : command_(std::move(f)), is_command_(true) {}

  Option(const StringVar& var);
  Option(std::nullptr_t) : value_(nullptr) {}

  const Value& value() const { return value_; }
  bool is_command() const { return is_command_; }
  const Command& command() const { return command_; }
  const std::shared_ptr<internal::VarState>& var() const { return var_; }

 private:
  Value value_;
  Command command_;
  bool is_command_ = false;
  std::shared_ptr<internal::VarState> var_;
};

// Options in the order given: {{"text", "Ok"}, {"width", 100},
// {"fg_color", ui::Pair("#fff", "#222")}, {"command", [this] { onOk(); }}}.
using Options = std::vector<std::pair<std::string, Option>>;

}  // namespace quenby::ui
