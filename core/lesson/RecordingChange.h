#pragma once
// The vocabulary of a lesson being recorded: one change (`RecordingChange`, 17 kinds), one line
// of "journal.jsonl" (`RecordingJournalEntry`), a whole lesson as of a sequence number
// (`RecordingCheckpoint`), and the one rule by which a change alters a lesson
// (`RecordingState::apply`), shared by the journal writer and the replay.
//
// JSON: a change is {"<kind>": {"_0": payload[, "_1": …]}}; exactly one known kind key must be
// present ("Invalid number of keys found, expected one."). Lines and checkpoints are compact.
// Everything here is a plain value; no function takes a lock or touches a file.

#include "core/lesson/Project.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace glyphory {

// A lesson's three documents: what the bundle's loaders return.
struct LessonContents {
    Project project;
    std::vector<Stroke> strokes;
    std::vector<InputEvent> events;
    bool operator==(const LessonContents&) const = default;
};

// One kind per struct, in tag order; `kind` is the JSON key.
struct ProjectChange {
    static constexpr std::string_view kind = "project";
    Project value;
    bool operator==(const ProjectChange&) const = default;
};
struct StrokeChange {
    static constexpr std::string_view kind = "stroke";
    Stroke value;
    bool operator==(const StrokeChange&) const = default;
};
struct RemovedChange {
    static constexpr std::string_view kind = "removed";
    Uuid strokeID;
    double time = 0; // lesson time of the removal
    bool operator==(const RemovedChange&) const = default;
};
struct SourceChange {
    static constexpr std::string_view kind = "source";
    MediaSource value;
    bool operator==(const SourceChange&) const = default;
};
struct SourceShowChange {
    static constexpr std::string_view kind = "sourceShow";
    SourceShow value;
    bool operator==(const SourceShowChange&) const = default;
};
struct SourceOrderChange {
    static constexpr std::string_view kind = "sourceOrder";
    std::vector<Uuid> value;
    bool operator==(const SourceOrderChange&) const = default;
};
struct ChapterChange {
    static constexpr std::string_view kind = "chapter";
    Chapter value;
    bool operator==(const ChapterChange&) const = default;
};
struct MagnifierChange {
    static constexpr std::string_view kind = "magnifier";
    MagnifierSample value;
    bool operator==(const MagnifierChange&) const = default;
};
struct RotationChange {
    static constexpr std::string_view kind = "rotation";
    CameraRotationSample value;
    bool operator==(const RotationChange&) const = default;
};
struct BackgroundChange {
    static constexpr std::string_view kind = "background";
    std::optional<NotesBackground> value;
    bool operator==(const BackgroundChange&) const = default;
};
struct ViewportChange {
    static constexpr std::string_view kind = "viewport";
    ViewportSample value;
    bool operator==(const ViewportChange&) const = default;
};
struct PlaybackChange {
    static constexpr std::string_view kind = "playback";
    VideoPlaybackSample value;
    bool operator==(const PlaybackChange&) const = default;
};
struct LayoutChange {
    static constexpr std::string_view kind = "layout";
    LayoutSample value;
    bool operator==(const LayoutChange&) const = default;
};
struct ScrollChange {
    static constexpr std::string_view kind = "scroll";
    WebScrollSample value;
    bool operator==(const ScrollChange&) const = default;
};
struct TitleChange {
    static constexpr std::string_view kind = "title";
    std::optional<std::string> value;
    bool operator==(const TitleChange&) const = default;
};
struct DurationChange {
    static constexpr std::string_view kind = "duration";
    double value = 0;
    bool operator==(const DurationChange&) const = default;
};
struct EventChange {
    static constexpr std::string_view kind = "event";
    InputEvent value;
    bool operator==(const EventChange&) const = default;
};

using RecordingChange = std::variant<ProjectChange, StrokeChange, RemovedChange, SourceChange,
    SourceShowChange, SourceOrderChange, ChapterChange, MagnifierChange, RotationChange, BackgroundChange,
    ViewportChange, PlaybackChange, LayoutChange, ScrollChange, TitleChange, DurationChange, EventChange>;

struct RecordingJournalEntry {
    std::uint64_t sequence = 0; // 1 for a recording's first change
    RecordingChange change;
    bool operator==(const RecordingJournalEntry&) const = default;
};

struct RecordingCheckpoint {
    // The last journal sequence number it contains; the largest value means "every line".
    std::uint64_t sequence = 0;
    Project project;
    std::vector<Stroke> strokes; // by tStart ascending
    std::vector<InputEvent> events;
    bool operator==(const RecordingCheckpoint&) const = default;
};

// The lesson a change applies to: strokes keyed by id (a change costs one lookup) and kept in
// first-insertion order, so that equal start times leave the state in a repeatable order.
class RecordingState {
public:
    RecordingState() = default;
    // From a lesson; a stroke whose id repeats replaces the earlier one.
    explicit RecordingState(LessonContents contents);

    // Applies one change in place; never fails (an unknown stroke id in `removed` is ignored).
    void apply(const RecordingChange& change);

    const Project& project() const { return m_project; }
    const std::vector<InputEvent>& events() const { return m_events; }
    const Stroke* stroke(const Uuid& id) const;
    // The strokes by tStart ascending (stable), with the project and events.
    LessonContents contents() const;

private:
    void putStroke(const Stroke& stroke);

    Project m_project;
    std::vector<Stroke> m_strokes;
    std::unordered_map<Uuid, std::size_t> m_strokeIndex; // into m_strokes
    std::vector<InputEvent> m_events;
};

void fromJson(const json::In& in, RecordingChange& out);
json::Json toJson(const RecordingChange& v);
void fromJson(const json::In& in, RecordingJournalEntry& out);
json::Json toJson(const RecordingJournalEntry& v);
void fromJson(const json::In& in, RecordingCheckpoint& out);
json::Json toJson(const RecordingCheckpoint& v);

} // namespace glyphory
