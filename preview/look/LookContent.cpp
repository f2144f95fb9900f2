#include "preview/look/LookContent.h"

#include "core/lesson/ProjectBundle.h"

#include <exception>

namespace glyphory::preview {

namespace {

template<class T> bool differs(const std::optional<T>& asked, const T& current)
{
    return asked && !(*asked == current);
}

template<class T> void layOver(std::optional<T>& field, const std::optional<T>& newer)
{
    if (newer)
        field = newer;
}

} // namespace

bool changesLook(const SceneLook& look, const ContentChange& c)
{
    return differs(c.orientation, look.orientation) || differs(c.placement, look.selfiePlacement)
        || differs(c.stageStyle, look.stageStyle) || differs(c.aspect, look.aspect)
        || differs(c.tallLayout, look.tallLayout) || differs(c.tallStyle, look.tallStyle)
        || differs(c.cardShadow, look.cardShadow) || differs(c.inkShadow, look.inkShadow)
        || differs(c.notesBackground, look.notesBackground)
        || differs(c.stageBackground, look.stageBackground);
}

ContentChange merged(const ContentChange& older, const ContentChange& newer)
{
    ContentChange out = older;
    layOver(out.orientation, newer.orientation);
    layOver(out.placement, newer.placement);
    layOver(out.stageStyle, newer.stageStyle);
    layOver(out.aspect, newer.aspect);
    layOver(out.tallLayout, newer.tallLayout);
    layOver(out.tallStyle, newer.tallStyle);
    layOver(out.cardShadow, newer.cardShadow);
    layOver(out.inkShadow, newer.inkShadow);
    layOver(out.notesBackground, newer.notesBackground);
    layOver(out.stageBackground, newer.stageBackground);
    return out;
}

LessonScene::Restyle restyleFor(const ModelLook& m, const ContentChange& c)
{
    LessonScene::Restyle r;
    r.orientation = c.orientation.value_or(m.orientation);
    r.placement = c.placement.value_or(m.placement);
    r.stageStyle = c.stageStyle.value_or(m.stageStyle);
    r.aspect = c.aspect.value_or(m.aspect);
    r.tallLayout = c.tallLayout.value_or(m.tallLayout);
    r.tallStyle = c.tallStyle.value_or(m.tallStyle);
    r.cardShadow = c.cardShadow.value_or(m.cardShadow);
    r.inkShadow = c.inkShadow.value_or(m.inkShadow);
    r.notesBackground = c.notesBackground;
    r.stageBackground = c.stageBackground;
    return r;
}

void runLookSaves(
    const std::filesystem::path& bundle, const LookChange& fields, const std::vector<LookSave>& saves)
{
    std::exception_ptr first;
    if (!(fields == LookChange {})) {
        try {
            fields.writeTo(ProjectBundle(bundle));
        } catch (...) {
            first = std::current_exception();
        }
    }
    for (const LookSave& save : saves) {
        try {
            save();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

} // namespace glyphory::preview
