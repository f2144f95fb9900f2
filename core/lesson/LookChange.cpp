#include "core/lesson/LookChange.h"

#include "core/lesson/Project.h"
#include "core/lesson/ProjectBundle.h"

namespace glyphory {

namespace {

template<class T> void writeIfPresent(std::optional<T>& field, const std::optional<T>& value)
{
    if (value)
        field = *value;
}

} // namespace

void LookChange::applyTo(Project& p) const
{
    writeIfPresent(p.selfiePlacement, selfiePlacement);
    writeIfPresent(p.stageStyle, stageStyle);
    writeIfPresent(p.aspect, aspect);
    writeIfPresent(p.tallLayout, tallLayout);
    writeIfPresent(p.tallStyle, tallStyle);
    writeIfPresent(p.cardShadow, cardShadow);
    writeIfPresent(p.inkShadow, inkShadow);
    writeIfPresent(p.selfieShape, selfieShape);
    writeIfPresent(p.selfieSize, selfieSize);
    writeIfPresent(p.selfieMirrored, selfieMirrored);
    writeIfPresent(p.selfieCrop, selfieCrop);
    writeIfPresent(p.selfieFlipVertical, selfieFlipVertical);
    writeIfPresent(p.selfieUpsideDown, selfieUpsideDown);
    writeIfPresent(p.exportSharpen, exportSharpen);
    writeIfPresent(p.videoSound, videoSound);
    writeIfPresent(p.videoSoundChosen, videoSoundChosen);
    if (stageBackground)
        p.stageBackground = *stageBackground;
}

void LookChange::writeTo(const ProjectBundle& bundle) const
{
    bundle.updateProject([this](Project& p) { applyTo(p); });
}

} // namespace glyphory
