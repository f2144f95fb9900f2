#pragma once
// The one marker file that names the lesson being recorded, outside every lesson:
// "GlyphoryStudio/active-session.json" in the user's data folder ($XDG_DATA_HOME, else
// ~/.local/share). It is written when a recording starts and removed after that recording's
// final good save, so one that survives names a recording cut off by a crash.
//
// Content: {"bundlePath": "<path>", "startedAt": <seconds since 2001-01-01>}; both required.
//
// The check tells a drive that is away from a lesson that was deleted: a marker whose lesson
// lies on a volume that is not mounted stays, silently, until the volume is back; a marker whose
// lesson is gone from a reachable volume is removed. The volume of a path under a removable-media
// root ("/media", "/run/media", "/mnt") is the mount strictly below that root which holds it (what
// an external drive is there); any other path's volume is the mount that holds it.
//
// Any thread; nothing is cached. Failures to write or remove the marker are ignored.

#include "core/storage/MountTable.h"
#include "core/support/Date.h"

#include <filesystem>
#include <optional>
#include <string>

namespace glyphory {

class RecoveryMarker {
public:
    struct Payload {
        std::string bundlePath;
        Date startedAt;
        bool operator==(const Payload&) const = default;
    };

    enum class Outcome {
        none, // no marker, unreadable or undecodable: nothing happens
        available, // the lesson folder is there: offered
        volumeAway, // its volume is not mounted or not reachable: kept
        cannotInspect, // a folder on the way cannot be listed: kept
        lessonMissing, // a name on the way is missing on a reachable volume: removed
        notDirectory, // every name is there, yet no folder: kept
    };
    struct Check {
        Outcome outcome = Outcome::none;
        std::optional<Payload> marker; // when one decoded
        std::string logLine; // the log's line for the outcome; empty for none
    };

    explicit RecoveryMarker(std::filesystem::path file)
        : m_file(std::move(file))
    { }
    // "GlyphoryStudio/active-session.json" in the user's data folder.
    static std::filesystem::path defaultFile();

    // The location; creates its folder (a failure is ignored).
    std::filesystem::path fileURL() const;
    void write(const std::filesystem::path& bundle, Date startedAt) const;
    void clear() const;
    std::optional<Payload> read() const;

    // Looks at the marker against the mounts now; removes it for lessonMissing only.
    Check check(const MountTable& mounts) const;

private:
    std::filesystem::path m_file;
};

} // namespace glyphory
