#pragma once
// The scene-level look values that a render, an export, a restyled preview or a saved change can
// lay over a lesson's own: an absent field keeps the lesson's value, a present one replaces it.
// The three two-level fields also say "remove": present and empty clears the lesson's value.
// One value, copied whole wherever a look travels. Plain value; any thread.

#include "core/lesson/LookSettings.h"

#include <optional>
#include <string>

namespace glyphory {

struct LookOverrides {
    std::optional<SelfiePlacement> placement;
    std::optional<StageStyle> stageStyle;
    std::optional<LessonAspect> aspect;
    std::optional<TallLayout> tallLayout;
    std::optional<TallStyle> tallStyle;
    std::optional<ShadowSettings> cardShadow;
    std::optional<ShadowSettings> inkShadow;
    std::optional<std::optional<NotesBackground>> notesBackground;
    std::optional<std::optional<std::string>> stageBackground;
    std::optional<std::optional<SelfieCrop>> selfieCrop;

    // `newer` laid over this: each field `newer` sets wins.
    void layOver(const LookOverrides& newer);
    bool isEmpty() const { return *this == LookOverrides {}; }
    bool operator==(const LookOverrides&) const = default;
};

} // namespace glyphory
