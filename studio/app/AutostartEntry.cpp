/*
 * Turns an executable path into the text of a desktop entry, and scans such text to decide whether
 * it starts at login. text() wraps execValue(), which escapes the path in two passes;
 * startsAtLogin() walks the content line by line without copying it. The two directions share no
 * state.
 */
#include "studio/app/AutostartEntry.h"

#include "core/support/Error.h"

#include <algorithm>

namespace glyphory::AutostartEntry {

namespace {

// The result is a view into the caller's buffer and lives only as long as that buffer. Dropping
// '\r' makes entries with CRLF line ends compare equal.
std::string_view trimmed(std::string_view s)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::string execValue(const std::filesystem::path& executable)
{
    const std::string path = executable.string();
    // The unsigned parameter matters: UTF-8 bytes from 0x80 up would be negative as a signed char
    // and count as control characters.
    if (path.empty()
        || std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        throw Error("The application's location cannot be written into an autostart entry.");
    // Inside a quoted argument ", `, $ and \ take a backslash; % is the field-code character.
    // The string escape of the file is applied on top, so every backslash is doubled again.
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
        if (c == '%')
            quoted += '%';
    }
    quoted += '"';
    std::string value;
    // Second pass, over the finished argument. A path /a$b is "/a\$b" after the first pass and
    // "/a\\$b" here; one backslash in the path ends up as four.
    for (const char c : quoted) {
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return value;
}

std::string text(const std::filesystem::path& executable)
{
    return "[Desktop Entry]\nType=Application\nName=Quillivant!\nExec=" + execValue(executable) + "\n";
}

bool startsAtLogin(std::string_view content)
{
    bool inMainGroup = false;
    while (!content.empty()) {
        const auto end = content.find('\n');
        const std::string_view line = trimmed(content.substr(0, end));
        // Without a final newline the rest is the last line, so everything is consumed and the
        // loop ends.
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Any other group header switches this off again, so a Hidden=true under a later
            // action group is ignored.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (!inMainGroup || eq == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, eq));
        const std::string_view value = trimmed(line.substr(eq + 1));
        // The first match decides, and the comparison is case-sensitive. Content with neither
        // setting, even empty content, counts as starting.
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return false;
    }
    return true;
}

} // namespace glyphory::AutostartEntry
