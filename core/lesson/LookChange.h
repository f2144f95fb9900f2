#pragma once
// A change of a lesson's look, as an export writes it into "project.json" before it renders
// (the render reads the look from the lesson): each present field replaces the lesson's value,
// an absent one leaves it; the scene-level part is the one LookOverrides value every render takes.
// Plain value; any thread (writeTo blocks on the lesson's file lock).

#include "core/lesson/LookOverrides.h"

#include <optional>
#include <string>

namespace glyphory {

class ProjectBundle;
struct Project;

struct LookChange {
    LookOverrides look;
    std::optional<SelfieShape> selfieShape;
    std::optional<SelfieSize> selfieSize;
    std::optional<bool> selfieMirrored;
    std::optional<bool> selfieFlipVertical;
    std::optional<bool> selfieUpsideDown;
    std::optional<bool> exportSharpen;
    std::optional<bool> videoSound;
    std::optional<bool> videoSoundChosen;

    void applyTo(Project& project) const;
    // Applies the change through the bundle's locked project update; ProjectBundle's errors pass on.
    void writeTo(const ProjectBundle& bundle) const;
    bool operator==(const LookChange&) const = default;
};

} // namespace glyphory
