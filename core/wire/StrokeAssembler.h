#pragma once
// Turns the live stroke messages of the tablet (a begin, points, an end) into finished strokes
// of the lesson. Points may arrive before their begin and a begin may come with no points;
// the stroke is built when its end arrives, with its points sorted by time.
//
// Everything held comes from the tablet, so it is bounded: points per stroke, points in all and
// strokes in progress each have a cap, and a stroke that has heard nothing for `idleSeconds`
// (as read from the injected clock) is dropped at the next message. When a cap is reached the
// stroke that has been quiet longest is dropped first; a stroke at its own cap keeps its first
// points and ignores the rest.
//
// A plain value without locks: one owner (the live session, on the main thread) calls it.

#include "core/support/Clock.h"
#include "core/wire/StrokePayloads.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace glyphory {

struct StrokeAssemblerLimits {
    // A pencil samples at up to 240 Hz: this is a stroke of about seven minutes.
    std::size_t maxPointsPerStroke = 100'000;
    // About 64 MB of points.
    std::size_t maxPointsInAll = 1'000'000;
    std::size_t maxStrokesInProgress = 64;
    double idleSeconds = 120;
};

class StrokeAssembler {
public:
    // `clock` must outlive the assembler.
    StrokeAssembler(StrokeAssemblerLimits limits, const Clock& clock);

    // Keeps the begin of a stroke, replacing an earlier one of the same id; its points stay.
    void begin(const StrokeBeginPayload& payload);
    // Keeps the payload's point with its time replaced by `t` (already on the lesson clock).
    void append(const StrokePointPayload& payload, double t);
    // The finished stroke, or none when no begin was held (its points are then discarded).
    // Either way nothing of the stroke is held afterwards.
    std::optional<Stroke> end(const Uuid& strokeID);
    // Drops every stroke in progress.
    void reset();

    std::size_t strokesInProgress() const { return m_strokes.size(); }
    std::size_t pointsHeld() const { return m_pointsHeld; }
    // What the caps and the idle rule have thrown away so far (for the session's log).
    std::uint64_t droppedPoints() const { return m_droppedPoints; }
    std::uint64_t droppedStrokes() const { return m_droppedStrokes; }

private:
    struct InProgress {
        std::optional<StrokeBeginPayload> begin;
        std::vector<StrokePoint> points;
        double lastHeard = 0;
        bool warnedFull = false;
    };

    // The entry of `id`, made (after making room) when there is none, and marked as heard now.
    InProgress& touch(const Uuid& id, double now);
    void dropIdle(double now);
    // Drops the stroke quiet longest other than `keep`; false when there is none.
    bool dropQuietest(const Uuid& keep);
    void drop(std::unordered_map<Uuid, InProgress>::iterator it);

    StrokeAssemblerLimits m_limits;
    const Clock* m_clock;
    std::unordered_map<Uuid, InProgress> m_strokes;
    std::size_t m_pointsHeld = 0;
    std::uint64_t m_droppedPoints = 0;
    std::uint64_t m_droppedStrokes = 0;
};

} // namespace glyphory
