/*
 * Builds lessons in memory from small fixed values, so equal arguments give equal contents and a
 * test can compare what it loads with what it saved. lessonNamed puts a project, strokes and
 * events together from the smaller builders, and journalLine turns one recording change into the
 * text of a journal entry.
 */
#pragma once
// Small lessons made in code for the bundle tests.

#include "core/lesson/ProjectBundle.h"
#include "core/lesson/RecordingChange.h"

#include "tests/support/TestSupport.h"

#include <string>
#include <vector>

namespace glyphory::test {

// Ids built here differ only by n, so the builders keep to ranges: 1 is the project, 10 and 11 its
// sources, 20 the chapter, and strokes start at 30.
inline Uuid idOf(std::uint8_t n)
{
    Uuid u;
    u.bytes[0] = n;
    u.bytes[15] = 0x42;
    return u;
}

// A stroke with `points` points from tStart, one every 10 ms.
inline Stroke strokeAt(std::uint8_t id, double tStart, std::size_t points = 3)
{
    std::vector<StrokePoint> pts;
    for (std::size_t i = 0; i < points; ++i)
        pts.push_back(
            { tStart + 0.01 * static_cast<double>(i), 100.0 + static_cast<double>(i), 200.5, 0.5, 1.2, 0.3 });
    return Stroke::make(idOf(id), idOf(200), std::move(pts), ColourRole::pose,
        InkStyle { "pen", 2, 1, std::nullopt }, StrokeOrigin::iPadApp, false, PhotoPane {});
}

inline InputEvent eventAt(double t)
{
    InputEvent e;
    e.t = t;
    e.kind = InputEvent::Kind::down;
    e.x = 3;
    e.y = 4;
    return e;
}

inline MediaSource sourceOf(std::uint8_t id, const std::string& path)
{
    MediaSource s;
    s.id = idOf(id);
    s.path = path;
    s.kind = SourceKind::photo;
    return s;
}

inline Project projectNamed(const std::string& name)
{
    Project p;
    p.id = idOf(1);
    p.name = name;
    p.createdAt = Date { 700000000 };
    p.duration = 12.5;
    p.sources = { sourceOf(10, "media/a.jpg"), sourceOf(11, "media/b.jpg") };
    p.chapters = { Chapter { idOf(20), 1.5, "Start" } };
    return p;
}

// Stroke i starts at second i and has id 30 + i, cast to one byte: 226 strokes fill ids 30 to 255,
// and the next one wraps to 0.
inline LessonContents lessonNamed(
    const std::string& name, std::size_t strokes = 2, std::size_t pointsEach = 3)
{
    LessonContents c;
    c.project = projectNamed(name);
    for (std::size_t i = 0; i < strokes; ++i)
        c.strokes.push_back(strokeAt(static_cast<std::uint8_t>(30 + i), static_cast<double>(i), pointsEach));
    c.events = { eventAt(0.5), eventAt(1.5) };
    return c;
}

// The compact encoding plus the newline makes one journal line, so results can be joined as they
// are.
inline std::string journalLine(std::uint64_t sequence, const RecordingChange& change)
{
    return json::encodeCompact(RecordingJournalEntry { sequence, change }) + "\n";
}

} // namespace glyphory::test
