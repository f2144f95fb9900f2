/*
 * Turns the optional look fields of an export request into a LookChange and applies it to the
 * lesson's project. carriesLook gates both the conversion and the write, so a request without look
 * fields leaves the project alone. Enumerations arrive as text and are converted one by one, while
 * the log line prints the text as it was sent, even where the conversion drops it.
 */
#include "core/tabletexport/RequestLook.h"

#include "core/lesson/ProjectBundle.h"

namespace glyphory {

namespace {

template<class E> std::optional<E> rawCase(const std::optional<std::string>& text)
{
    return text ? json::enumFromRaw<E>(*text) : std::nullopt;
}

std::string flagText(const std::optional<bool>& flag)
{
    return flag ? (*flag ? "true" : "false") : "nil";
}

} // namespace

bool carriesLook(const MacExportRequestPayload& r)
{
    // Presence counts, not value: selfieMirrored = false still triggers the write. A look field
    // added to requestLookChange must be added here too, or a request carrying only that field
    // changes nothing.
    return r.videoSound || r.selfieMirrored || r.selfieCrop || r.selfiePlacement || r.stageStyle || r.aspect
        || r.tallLayout || r.tallStyle || r.cardShadow || r.inkShadow || r.selfieSize || r.selfieShape
        || r.selfieFlipVertical || r.selfieUpsideDown || r.stageBackground || r.exportSharpen;
}

LookChange requestLookChange(const MacExportRequestPayload& r)
{
    LookChange c;
    // Without this return the stageBackground line below would clear the background for a request
    // that carries no look at all.
    if (!carriesLook(r))
        return c;
    c.videoSound = r.videoSound;
    if (r.videoSound)
        c.videoSoundChosen = r.videoSoundChosen;
    c.selfieMirrored = r.selfieMirrored;
    if (r.selfieCrop)
        c.look.selfieCrop = *r.selfieCrop;
    c.look.placement = rawCase<SelfiePlacement>(r.selfiePlacement);
    c.look.stageStyle = rawCase<StageStyle>(r.stageStyle);
    c.look.aspect = rawCase<LessonAspect>(r.aspect);
    c.look.tallLayout = rawCase<TallLayout>(r.tallLayout);
    c.look.tallStyle = rawCase<TallStyle>(r.tallStyle);
    c.look.cardShadow = r.cardShadow;
    c.look.inkShadow = r.inkShadow;
    c.selfieSize = rawCase<SelfieSize>(r.selfieSize);
    c.selfieShape = rawCase<SelfieShape>(r.selfieShape);
    c.selfieFlipVertical = r.selfieFlipVertical;
    c.selfieUpsideDown = r.selfieUpsideDown;
    // emplace fills the outer optional even when the request's value is empty, which tells "set to
    // none" from "leave as it is". A request with only `aspect` therefore also clears the
    // background.
    c.look.stageBackground.emplace(r.stageBackground); // absent in the request: cleared
    c.exportSharpen = r.exportSharpen;
    return c;
}

void writeRequestLook(const std::filesystem::path& bundle, const MacExportRequestPayload& request)
{
    if (!carriesLook(request))
        return;
    try {
        requestLookChange(request).writeTo(ProjectBundle(bundle));
    } catch (const ProjectBundleError& e) {
        // Only this kind gets a text meant for the user; the bare throw passes the others on with
        // their own type.
        if (e.kind() != ProjectBundleError::Kind::unfinishedRecording)
            throw;
        throw Error(
            "This lesson is still being recorded on the Mac; finish the recording, then export it again.");
    }
}

std::string exportSettingsLogLine(const MacExportRequestPayload& r)
{
    return "Export settings from iPad: mirrored=" + flagText(r.selfieMirrored)
        + " placement=" + r.selfiePlacement.value_or("unchanged")
        + " size=" + r.selfieSize.value_or("unchanged") + " shape=" + r.selfieShape.value_or("unchanged")
        + " flipVertical=" + flagText(r.selfieFlipVertical) + " upsideDown=" + flagText(r.selfieUpsideDown);
}

} // namespace glyphory
