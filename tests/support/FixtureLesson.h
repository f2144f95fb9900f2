#pragma once
// A small lesson bundle written by code for the scene tests: two photos (one letterboxed), a
// short video made with ffmpeg, a web page stored as PNG tiles, a canvas source, two note pages,
// strokes and recorded samples. Tests change `project` and `strokes` and call save() again.
//
// Shows: photoA at 0 s, photoB at 10 s, video at 20 s, web at 30 s, canvas at 40 s; the
// lesson's recorded duration is 50 s. Only the sources and their files are fixed; every other
// timeline starts empty except where a test sets it.

#include "core/lesson/Project.h"

#include <filesystem>
#include <vector>

namespace glyphory::test {

struct FixtureLesson {
    struct Media {
        bool video = true; // encode the clip with ffmpeg (the slowest part)
    };

    std::filesystem::path bundle;
    Uuid photoA = Uuid::random(); // 400 × 300, plain
    Uuid photoB = Uuid::random(); // 400 × 300 with 30-pixel black bars above and below
    Uuid video = Uuid::random(); // 160 × 120, 24 fps, 2 s
    Uuid web = Uuid::random(); // page 400 × 1200 points in three 400-point tiles
    Uuid canvas = Uuid::random(); // page aspect 0.75, white
    Uuid pageOne = Uuid::random(); // note pages
    Uuid pageTwo = Uuid::random();
    Project project;
    std::vector<Stroke> strokes;

    // Writes the bundle "Fixture.glyphory" with its media into `parent`.
    static FixtureLesson make(const std::filesystem::path& parent, Media media);
    void save() const;

    // A stroke with points evenly spaced in time from `from` to `to` (the last point `step` before
    // `to`), drawn left to right across the middle of its pane, `strokeWidth` of the pane wide.
    static constexpr double strokeWidth = 0.008;
    static Stroke stroke(const Uuid& sourceID, Pane pane, double from, double to, int points);
};

} // namespace glyphory::test
