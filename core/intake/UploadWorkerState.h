#pragma once
// What the upload worker keeps about lessons coming from the tablet, and the storage refresh
// every upload handler runs first.
//
// The state belongs to the one upload worker and is touched only on its thread; it is never
// saved (after a restart uploads resume from the staged files). Everything that depends on
// where lessons live is forgotten when the lesson roots change.

#include "core/storage/MountTable.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "core/support/Uuid.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace glyphory {

// One upload in progress.
struct IncomingManifest {
    // Shown in the activity list until a chunk carries the lesson's own name.
    std::string name = "Lesson from iPad";
    std::map<std::string, std::int64_t> sizes; // declared size per bundle-relative path
    std::map<std::string, std::int64_t> have; // bytes already here per path

    std::int64_t receivedBytes() const;
    std::int64_t totalBytes() const;
    bool operator==(const IncomingManifest&) const = default;
};

struct UploadWorkerState {
    // Project ids of the library's lessons; none: not built yet (the next membership test scans).
    std::optional<std::set<Uuid>> knownLibraryIDs;
    std::map<Uuid, double> lastAcknowledged; // uptime of the last lessonReceived per lesson
    std::map<Uuid, std::filesystem::path> repairs; // library lessons whose media is sent again
    std::set<Uuid> notifiedRepairs;
    std::map<Uuid, std::set<std::string>> resetPaths; // paths to be sent again from byte 0
    // Every path a repair asked for since it began: only their chunks are taken for that lesson.
    std::map<Uuid, std::set<std::string>> repairPaths;
    std::string storageSignature; // the lesson roots last seen, joined by line feeds
    std::map<Uuid, IncomingManifest> manifests;
    std::map<Uuid, double> reportedAt; // uptime of the last progress report per lesson
    std::optional<double> storageCheckedAt; // uptime the move flag was last read; none: never
    std::int64_t chunkBytesSinceLog = 0;
    bool storageMoving = false;

    // Forgets what depends on where lessons live (not reportedAt, chunkBytesSinceLog, the timers).
    void forgetStorageCaches();
};

// The signature of the current lesson roots: their paths in order, joined by line feeds.
std::string storageSignatureOf(const Defaults& defaults);

class UploadStorageRefresh {
public:
    // How often the move flag is read at most.
    static constexpr double moveFlagInterval = 0.25;

    // `readMoving` answers the storage state's isMoving (isMovingOnStorageThread in the app).
    UploadStorageRefresh(std::function<bool()> readMoving, const Clock& clock, const Defaults& defaults,
        const MountTable& table);

    // Whether uploads may touch storage now: reads the move flag when 0.25 s have passed since it
    // was last read, refuses while lessons move or while the lessons drive is missing, and
    // forgets the storage caches when the lesson roots changed.
    bool refreshStorageIfNeeded(UploadWorkerState& state) const;

private:
    std::function<bool()> m_readMoving;
    const Clock& m_clock;
    const Defaults& m_defaults;
    const MountTable& m_table;
};

} // namespace glyphory
