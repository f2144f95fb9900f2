#pragma once
// The activity list as glyphoryctl prints it, one line per change of a row's stage or whole
// percent:
//     activity id=<row id> stage=<queued|receiving|rendering|sending|paused|done|failed> fraction=<0.00…1.00>

#include "core/activity/ExportActivityCenter.h"

#include <map>
#include <string>

namespace glyphory::ctl {

// Prints the lines of the rows that changed since `shown` (the last line of each row) and
// remembers them there.
void sayActivityChanges(const ExportActivityCenter& activity, std::map<std::string, std::string>& shown);

} // namespace glyphory::ctl
