#pragma once
// Which transports the link may use, and its text in the settings ("auto", "wifiOnly",
// "usbOnly"). Pure values; any thread.

#include <optional>
#include <string_view>

namespace glyphory {

enum class LinkMode { automatic, wifiOnly, usbOnly };

// None for a text that names no mode.
inline std::optional<LinkMode> linkModeFromText(std::string_view text)
{
    if (text == "auto")
        return LinkMode::automatic;
    if (text == "wifiOnly")
        return LinkMode::wifiOnly;
    if (text == "usbOnly")
        return LinkMode::usbOnly;
    return std::nullopt;
}

inline std::string_view linkModeText(LinkMode mode)
{
    switch (mode) {
    case LinkMode::wifiOnly:
        return "wifiOnly";
    case LinkMode::usbOnly:
        return "usbOnly";
    case LinkMode::automatic:
        break;
    }
    return "auto";
}

} // namespace glyphory
