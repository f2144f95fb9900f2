#include "core/wire/LinkLog.h"

namespace glyphory {
Q_LOGGING_CATEGORY(linkLog, "app.glyphory.studio.Link")
Q_LOGGING_CATEGORY(wifiLog, "app.glyphory.studio.wifi")
} // namespace glyphory
