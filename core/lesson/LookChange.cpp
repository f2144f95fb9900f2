/*
 * Writes a set of chosen look values into a lesson's project. Saving runs the same applyTo as a
 * change in memory, inside the bundle's project update, so both give the same result. Each field
 * is handled on its own, and nothing is checked or clamped on the way.
 */
#include "core/lesson/LookChange.h"

#include "core/lesson/Project.h"
#include "core/lesson/ProjectBundle.h"

namespace glyphory {

namespace {

// Can set or replace a field but never clear it, because an empty value means "leave alone".
template<class T> void writeIfPresent(std::optional<T>& field, const std::optional<T>& value)
{
    if (value)
        field = *value;
}

} // namespace

void LookChange::applyTo(Project& p) const
{
    writeIfPresent(p.selfiePlacement, look.placement);
    writeIfPresent(p.stageStyle, look.stageStyle);
    writeIfPresent(p.aspect, look.aspect);
    writeIfPresent(p.tallLayout, look.tallLayout);
    writeIfPresent(p.tallStyle, look.tallStyle);
    writeIfPresent(p.cardShadow, look.cardShadow);
    writeIfPresent(p.inkShadow, look.inkShadow);
    // The two-level fields are written as they are: a present empty value clears the lesson's.
    if (look.notesBackground)
        p.notesBackground = *look.notesBackground;
    if (look.stageBackground)
        p.stageBackground = *look.stageBackground;
    if (look.selfieCrop)
        p.selfieCrop = *look.selfieCrop;
    writeIfPresent(p.selfieShape, selfieShape);
    writeIfPresent(p.selfieSize, selfieSize);
    writeIfPresent(p.selfieMirrored, selfieMirrored);
    writeIfPresent(p.selfieFlipVertical, selfieFlipVertical);
    writeIfPresent(p.selfieUpsideDown, selfieUpsideDown);
    writeIfPresent(p.exportSharpen, exportSharpen);
    writeIfPresent(p.videoSound, videoSound);
    writeIfPresent(p.videoSoundChosen, videoSoundChosen);
}

void LookChange::writeTo(const ProjectBundle& bundle) const
{
    bundle.updateProject([this](Project& p) { applyTo(p); });
}

} // namespace glyphory
