#pragma once
// The values the look editor passes around: a content change (what an apply asks for, each
// field absent to keep the current value) and the look work not yet installed or saved, which a
// superseded apply hands to the next one so that overlapping changes lose nothing.
//
// Plain values; the model keeps its PendingLook on the main thread.

#include "core/lesson/LookChange.h"
#include "render/scene/LessonScene.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace glyphory::preview {

// A routine that writes something into the lesson bundle; throws what the write throws. Runs on
// the save worker.
using LookSave = std::function<void()>;

struct ContentChange {
    std::optional<RenderOptions::Orientation> orientation;
    LookOverrides look;
    bool operator==(const ContentChange&) const = default;
};

// True when `change` would give a scene whose look differs from `look`; the orientation is
// compared resolved (absent: `look`'s).
bool changesLook(const SceneLook& look, const ContentChange& change);

// `newer` laid over `older`: each field newer sets wins.
ContentChange merged(const ContentChange& older, const ContentChange& newer);

// The scene-level look the model shows (its fields, already set by the setters).
struct ModelLook {
    RenderOptions::Orientation orientation = RenderOptions::Orientation::auto_;
    SelfiePlacement placement = SelfiePlacement::edgeBottomLeft;
    StageStyle stageStyle = StageStyle::openBook;
    LessonAspect aspect = LessonAspect::wide;
    TallLayout tallLayout = TallLayout::camTop;
    TallStyle tallStyle = TallStyle::flat;
    ShadowSettings cardShadow;
    ShadowSettings inkShadow;
};

// The restyle of an apply: the model's look with the change laid over it; the backgrounds only
// where the change names them (the installed scene keeps its own otherwise).
LessonScene::Restyle restyleFor(const ModelLook& model, const ContentChange& change);

// Look work started but not yet installed or saved.
struct PendingLook {
    ContentChange change; // arguments of applies that have not installed their scene
    LookChange fields; // project fields the setters asked to save
    std::vector<LookSave> saves; // callers' save routines, oldest first
    bool saveAsked = false; // some apply asked for a save (a save routine alone runs an apply)
    std::uint64_t applies = 0; // applies started; the latest is the current one
    std::uint64_t running = 0; // the apply building a scene; 0: none

    bool hasSaves() const { return saveAsked || !saves.empty() || !(fields == LookChange {}); }
};

// Writes `fields` (when any is set) and then runs `saves`, in that order, into `bundle`; every
// step runs even when one before failed, and the first failure is rethrown at the end.
void runLookSaves(
    const std::filesystem::path& bundle, const LookChange& fields, const std::vector<LookSave>& saves);

} // namespace glyphory::preview
