#pragma once
// The scratchpad of a lesson: its note page at the end of the lesson, with all its ink, kept as
// "scratchpad.png" in the lesson bundle (3072 pixels on the long side) and re-rendered only when
// the lesson's documents changed. A lesson without note ink has no scratchpad: any old picture
// is removed.
//
// Freshness: beside the picture, ".scratchpad-inputs" records the size and modification time
// (nanoseconds) of "strokes.json", "project.json" and "journal.jsonl" (or that one is missing)
// as they were when the picture was rendered, and the picture's own. The picture is current
// while every one of them is unchanged; a lesson with none of the three documents keeps an
// existing picture. Both files are written atomically, the picture first.
//
// Threads: url() and refresh() BLOCK while they render (a scene load and a 3072-pixel drawing):
// never call them on the GUI thread; run them from a worker (QtConcurrent). Refreshes of the
// whole process take turns through one lock, so two never overlap. render() shares nothing and
// runs on any thread.
//
// Failures throw: the documents' attribute reads and the file writes (FileError), the scene's
// loading errors, a page without a usable size (ScratchpadError). A failed render leaves the old
// picture in place.

#include "core/support/Error.h"
#include "render/thumbs/NotesPageDrawing.h"

#include <QImage>

#include <filesystem>
#include <optional>

namespace glyphory {

class ScratchpadError : public Error {
public:
    using Error::Error;
};

class ScratchpadSnapshot final {
public:
    ScratchpadSnapshot() = delete;

    static constexpr double pageLongSide = 1024; // points
    static constexpr double pixelScale = 3;
    static constexpr const char* fileName = "scratchpad.png";
    static constexpr const char* recordName = ".scratchpad-inputs";

    // The up-to-date snapshot of the lesson, or none when it has no note ink; waits for any
    // other refresh of the process first.
    static std::optional<std::filesystem::path> url(
        const std::filesystem::path& bundleURL, const NotesPageDrawer& drawer = NotesPageDrawer::flat());

    // The same without waiting for the others; the caller keeps refreshes apart.
    static std::optional<std::filesystem::path> refresh(
        const std::filesystem::path& bundleURL, const NotesPageDrawer& drawer = NotesPageDrawer::flat());

    // The scratchpad picture at `scale` pixels per point, or none without note ink.
    static std::optional<QImage> render(const std::filesystem::path& bundleURL, double scale,
        const NotesPageDrawer& drawer = NotesPageDrawer::flat());
};

} // namespace glyphory
