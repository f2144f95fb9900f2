/*
 * Holds one lesson's settings and recorded timelines as a plain value that can be copied, compared
 * and turned into JSON. ProjectBundle loads it, lets a caller change it and writes it back. Plain
 * members belong to every lesson, while the optional ones may be absent. A new field also needs a
 * line in fromJson and in toJson, and a decision whether takeSessionFields in ProjectBundle copies
 * it.
 */
#pragma once
// The lesson document: everything about a recorded lesson but its strokes and input events,
// stored as "project.json" in the lesson bundle.

#include "core/lesson/Ink.h"
#include "core/lesson/LookSettings.h"
#include "core/lesson/RenderTarget.h"
#include "core/lesson/Sources.h"
#include "core/lesson/TimelineSamples.h"

#include <optional>
#include <string>
#include <vector>

namespace glyphory {

struct Project {
    Uuid id;
    // At creation this equals the folder name without its extension, including any number added to
    // make it free, such as "Algebra (2)".
    std::string name;
    std::optional<std::string> title;
    Date createdAt;
    // A new lesson is saved with only id, name and createdAt filled in, so this default and those
    // below are what its first document contains.
    CaptureMode captureMode = CaptureMode::renderFromSource;
    std::vector<MediaSource> sources;
    std::optional<std::vector<Uuid>> sourceOrder;
    std::vector<AudioSegment> audioSegments;
    std::optional<std::string> videoPath;
    std::optional<std::string> micMode;
    std::optional<std::string> microphoneInputName;
    std::vector<Chapter> chapters;
    double duration = 0;
    AspectPreset primaryTarget = AspectPreset::landscape16x9;
    // No vector and an empty vector are different values, also to operator==.
    std::optional<std::vector<SourceShow>> sourceTimeline;
    std::optional<std::vector<VideoPlaybackSample>> videoPlayback;
    std::optional<bool> videoSound;
    std::optional<bool> recordedWithVideoMute;
    std::optional<bool> videoSoundChosen;
    std::optional<std::vector<WebScrollSample>> webScroll;
    std::optional<std::vector<MagnifierSample>> magnifier;
    std::optional<std::vector<ViewportSample>> viewport;
    std::optional<std::vector<LayoutSample>> layout;
    std::optional<std::vector<CameraRotationSample>> cameraRotation;
    std::optional<SelfiePlacement> selfiePlacement;
    std::optional<StageStyle> stageStyle;
    std::optional<SelfieShape> selfieShape;
    std::optional<SelfieSize> selfieSize;
    std::optional<bool> selfieMirrored;
    std::optional<SelfieCrop> selfieCrop;
    std::optional<bool> selfieFlipVertical;
    std::optional<bool> selfieUpsideDown;
    std::optional<NotesBackground> notesBackground;
    std::optional<std::string> stageBackground;
    std::optional<bool> exportSharpen;
    std::optional<double> notePageAspect;
    std::optional<bool> notesOnly;
    std::optional<ShadowSettings> cardShadow;
    std::optional<ShadowSettings> inkShadow;
    std::optional<LessonAspect> aspect;
    std::optional<TallLayout> tallLayout;
    std::optional<TallStyle> tallStyle;

    // Whether the source videos' own sound plays, from the three video-sound fields.
    bool videoSoundEnabled() const;

    // Compares every member, new ones included. A NaN in a double makes a project unequal even to
    // its own copy.
    bool operator==(const Project&) const = default;
};

void fromJson(const json::In& in, Project& out);
json::Json toJson(const Project& v);

} // namespace glyphory
