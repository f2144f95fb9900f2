/*
 * Merges two sets of look overrides field by field, so that several can be stacked from oldest to
 * newest.
 */
#include "core/lesson/LookOverrides.h"

namespace glyphory {

namespace {

template<class T> void take(std::optional<T>& field, const std::optional<T>& newer)
{
    if (newer)
        field = newer;
}

} // namespace

void LookOverrides::layOver(const LookOverrides& newer)
{
    take(placement, newer.placement);
    take(stageStyle, newer.stageStyle);
    take(aspect, newer.aspect);
    take(tallLayout, newer.tallLayout);
    take(tallStyle, newer.tallStyle);
    take(cardShadow, newer.cardShadow);
    take(inkShadow, newer.inkShadow);
    // For the two-level fields a newer "remove" counts as set: it replaces an older colour and is
    // not skipped.
    take(notesBackground, newer.notesBackground);
    take(stageBackground, newer.stageBackground);
    take(selfieCrop, newer.selfieCrop);
}

} // namespace glyphory
