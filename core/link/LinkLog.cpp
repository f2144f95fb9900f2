/*
 * Defines the link's log category, which its header only declares.
 */
#include "core/link/LinkLog.h"

namespace glyphory {
Q_LOGGING_CATEGORY(linkLog, "app.glyphory.studio.Link")
} // namespace glyphory
