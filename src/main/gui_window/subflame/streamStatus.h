#pragma once
// The stream-status box at the foot of the control column: a border that is
// red while uploading is on and grey while idle, and the time of the current
// streaming period as HH:MM:SS. It asks the uploader for the state at every
// tick of its own 100 ms timer; nobody tells it anything.
#include <string>

namespace quenby::streamStatus {

// Whole seconds not above `seconds` (floor, also below zero). NaN gives 0;
// values beyond the range of long long are clamped.
long long FloorSeconds(double seconds);

// "HH:MM:SS" with floor division and non-negative remainders, each part at
// least two characters wide, hours uncapped: 59 -> "00:00:59",
// 360000 -> "100:00:00", -1 -> "-1:59:59".
std::string FormatStreamTime(long long t);

}  // namespace quenby::streamStatus
