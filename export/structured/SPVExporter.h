#pragma once
// Writes one lesson bundle as a structured export folder for an outside video editor:
//   "glyphory.spv.v1_1.json"  the full document (schema "glyphory.spv.v1.1")
//   "glyphory.spv.json"       the reduced document (schema "glyphory.spv.v1")
//   "sources/"                byte-for-byte copies of the source files and background images
//   "narration.wav"           the narration joined on the export time line (48 kHz mono 16-bit)
//
// Synchronous and blocking, on the caller's thread (never the main thread: a long lesson takes
// seconds); no state between calls. The output folder is made only after the lesson was read
// and mapped, so a missing or unreadable lesson leaves nothing behind. A failure stops at once
// and leaves what was already written (folders, copies in place, a JSON file), but never a
// half-written file: copies, documents and the narration each take their place in one step.

#include "core/support/Error.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace glyphory {

// The one error an export throws; what() is the sentence shown to the user.
class SPVExportError : public Error {
public:
    enum class Kind {
        missingProject, // "Missing project file: <path>"
        unreadable, // "<step>: <reason>", the step being what the export was doing
    };

    static SPVExportError missingProject(const std::filesystem::path& projectFile);
    // `errnoValue`: the file system's reason when a file error is wrapped (a full disk), else 0.
    static SPVExportError unreadable(const std::string& text, int errnoValue = 0);

    Kind kind() const { return m_kind; }
    // The wrapped file error's errno, so the caller can word a full or read-only disk; 0 for none.
    int errnoValue() const { return m_errno; }

private:
    SPVExportError(Kind kind, const std::string& sentence, int errnoValue = 0)
        : Error(sentence)
        , m_kind(kind)
        , m_errno(errnoValue)
    { }
    Kind m_kind;
    int m_errno;
};

struct SPVExportReport {
    std::filesystem::path outDir;
    std::int64_t strokes = 0; // in the full document
    std::int64_t noteStrokes = 0;
    std::int64_t skippedStrokes = 0; // their source is not in the lesson
    std::int64_t timelineEvents = 0;
    std::int64_t pointsIn = 0; // before thinning
    std::int64_t pointsOut = 0; // written
    std::int64_t jsonBytes = 0; // size of "glyphory.spv.json"
    std::int64_t jsonV11Bytes = 0; // size of "glyphory.spv.v1_1.json"
    double durationS = 0;
    double t0 = 0; // the time origin, on the lesson clock
    bool operator==(const SPVExportReport&) const = default;
};

namespace SPVExporter {

// Exports the bundle at `bundle` into `outDir` (created with its parents when missing; files of
// an earlier export are replaced, files the new one does not name are left alone).
// Throws SPVExportError only.
SPVExportReport exportBundle(const std::filesystem::path& bundle, const std::filesystem::path& outDir);

} // namespace SPVExporter

} // namespace glyphory
