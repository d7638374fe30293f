#pragma once
// The value type lives on the ground floor (util) so that ui and platform can
// use it without reaching up into core.
#include "util/value.h"
