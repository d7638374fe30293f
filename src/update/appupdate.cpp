/*
 * Writes one fixed line to the console and returns no result.
 */
#include "update/appupdate.h"

#include "core/console.h"

namespace quenby::appupdate {

void UpdateCheck() { console::PrintLine("UpdateCheck ok"); }

}  // namespace quenby::appupdate
