#pragma once
// The XDG autostart entry that opens the application at login: its text, and whether a desktop
// session would start the entry it reads. Pure functions; any thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace glyphory::AutostartEntry {

// The entry's file name in an autostart folder.
inline constexpr const char* fileName = "app.glyphory.studio.desktop";

// "[Desktop Entry]" with Type=Application, Name=Quillivant! and Exec the executable's path,
// quoted so that any path runs as written. Throws Error for a path no entry can hold (a control
// character such as a line break).
std::string text(const std::filesystem::path& executable);

// The Exec value that runs `executable` without arguments, escaped as a desktop file keeps it.
std::string execValue(const std::filesystem::path& executable);

// Whether an entry with this content starts at login: not when its main group says Hidden=true
// or X-GNOME-Autostart-enabled=false.
bool startsAtLogin(std::string_view content);

} // namespace glyphory::AutostartEntry
