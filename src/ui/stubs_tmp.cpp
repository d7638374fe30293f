/*
 * Gives several widget classes constructors that throw Error and methods that do nothing or return
 * fixed values. StringVar differs: its get and set really read and write the shared state.
 */
#include "ui/dispatcher.h"
#include "ui/node.h"
namespace quenby::ui {
ScrollableFrame::ScrollableFrame(const Widget&, const Options&) { throw Error("not yet"); }
void ScrollableFrame::yview_moveto(double) {}
// As a Tk scroll range, 0 to 1 means the whole content is in view.
std::pair<double, double> ScrollableFrame::yview() const { return {0, 1}; }
SegmentedButton::SegmentedButton(const Widget&, const Options&) { throw Error("not yet"); }
void SegmentedButton::set(const std::string&) {}
std::string SegmentedButton::get() const { return ""; }
Entry::Entry(const Widget&, const Options&) { throw Error("not yet"); }
std::string Entry::get() const { return ""; }
void Entry::insert(const Value&, const std::string&) {}
void Entry::delete_(const Value&, const Value&) {}
// Both accessors dereference state_ unchecked, so it must be set.
std::string StringVar::get() const { return state_->value; }
void StringVar::set(const std::string& v) { state_->value = v; }
RadioButton::RadioButton(const Widget&, const Options&) { throw Error("not yet"); }
void RadioButton::select() {}
void RadioButton::deselect() {}
void RadioButton::invoke() {}
}
