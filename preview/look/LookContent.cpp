/*
 * Compares, merges and resolves look changes in which an absent field means keeping the current
 * value, and runs the writes that store them. An apply first asks whether its change alters the
 * look, lays it over the pending one and resolves the result against the model into a restyle. The
 * saves run last, once the new scene is installed.
 */
#include "preview/look/LookContent.h"

#include "core/lesson/ProjectBundle.h"

#include <exception>

namespace glyphory::preview {

namespace {

template<class T> bool differs(const std::optional<T>& asked, const T& current)
{
    return asked && !(*asked == current);
}

} // namespace

bool changesLook(const SceneLook& look, const ContentChange& c)
{
    const LookOverrides& o = c.look;
    // Every look field needs a term here: a change setting only an unlisted one would count as no
    // change and could be skipped.
    return differs(c.orientation, look.orientation) || differs(o.placement, look.selfiePlacement)
        || differs(o.stageStyle, look.stageStyle) || differs(o.aspect, look.aspect)
        || differs(o.tallLayout, look.tallLayout) || differs(o.tallStyle, look.tallStyle)
        || differs(o.cardShadow, look.cardShadow) || differs(o.inkShadow, look.inkShadow)
        || differs(o.notesBackground, look.notesBackground)
        || differs(o.stageBackground, look.stageBackground) || differs(o.selfieCrop, look.selfieCrop);
}

ContentChange merged(const ContentChange& older, const ContentChange& newer)
{
    // Works field by field, so an older aspect and a newer stage style both survive, while two
    // aspects leave the newer.
    ContentChange out = older;
    if (newer.orientation)
        out.orientation = newer.orientation;
    out.look.layOver(newer.look);
    return out;
}

LessonScene::Restyle restyleFor(const ModelLook& m, const ContentChange& c)
{
    LessonScene::Restyle r;
    r.orientation = c.orientation.value_or(m.orientation);
    // The copy carries over the fields not resolved below, the backgrounds and the selfie crop,
    // which stay absent unless the change sets them.
    r.look = c.look;
    r.look.placement = c.look.placement.value_or(m.placement);
    r.look.stageStyle = c.look.stageStyle.value_or(m.stageStyle);
    r.look.aspect = c.look.aspect.value_or(m.aspect);
    r.look.tallLayout = c.look.tallLayout.value_or(m.tallLayout);
    r.look.tallStyle = c.look.tallStyle.value_or(m.tallStyle);
    r.look.cardShadow = c.look.cardShadow.value_or(m.cardShadow);
    r.look.inkShadow = c.look.inkShadow.value_or(m.inkShadow);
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
            // Later failures are dropped so that the earliest is the one reported.
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

} // namespace glyphory::preview
