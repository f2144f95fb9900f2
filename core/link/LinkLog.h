#pragma once
// The log category of the link session: wire state, frame security, identity and pins.

#include <QLoggingCategory>

namespace glyphory {
Q_DECLARE_LOGGING_CATEGORY(linkLog)
} // namespace glyphory
