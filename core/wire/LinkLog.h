#pragma once
// The log categories of the link, one per area, each defined once: "Link" for the frames, the
// wire state, frame security, identity and pins and the session; "wifi" for the Wi-Fi
// transport (its own area, and not a name that differs from another only in case).

#include <QLoggingCategory>

namespace glyphory {
Q_DECLARE_LOGGING_CATEGORY(linkLog)
Q_DECLARE_LOGGING_CATEGORY(wifiLog)
} // namespace glyphory
