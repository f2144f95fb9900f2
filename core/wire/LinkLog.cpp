#include "core/wire/LinkLog.h"

namespace glyphory {
// Debug lines (one per tenth acknowledgement and the like) are off unless a rule turns them on.
Q_LOGGING_CATEGORY(linkLog, "app.glyphory.studio.Link", QtInfoMsg)
Q_LOGGING_CATEGORY(wifiLog, "app.glyphory.studio.wifi", QtInfoMsg)
} // namespace glyphory
