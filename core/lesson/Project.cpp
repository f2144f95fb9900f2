/*
 * Converts the lesson document to and from JSON and decides whether the videos' own sound plays.
 * The reader and the writer are mirror images: a field read with get is written with set, and one
 * read with opt is written with opt. Both must change together, since an update of a lesson reads
 * the document, changes it and writes the whole of it back. A field known to only one side would
 * be lost on that round trip.
 */
#include "core/lesson/Project.h"

namespace glyphory {

using json::In;
using json::Json;
using json::Out;

// The two flags decide what an unset videoSound means, and whether it counts at all. The order
// matters: when both flags are true, the first one wins and an unset videoSound gives true, not
// false.
bool Project::videoSoundEnabled() const
{
    // An unset flag counts as false here, so a lesson without this field falls through to the next
    // test.
    if (recordedWithVideoMute.value_or(false))
        return videoSound.value_or(true);
    // Sound was chosen explicitly, so only a stored true turns it on; with videoSound unset the
    // answer is false.
    if (videoSoundChosen.value_or(false))
        return videoSound.value_or(false);
    // Neither flag is set, so videoSound is ignored: a lesson with videoSound true and nothing
    // else still plays without the videos' sound.
    return false;
}

// Fields are assigned one by one, so an exception partway leaves p partly filled. Pass a fresh
// Project and drop it on failure.
void fromJson(const In& in, Project& p)
{
    p.id = in.get<Uuid>("id");
    p.name = in.get<std::string>("name");
    p.title = in.opt<std::string>("title");
    p.createdAt = in.get<Date>("createdAt");
    p.captureMode = in.get<CaptureMode>("captureMode");
    p.sources = in.get<std::vector<MediaSource>>("sources");
    p.sourceOrder = in.opt<std::vector<Uuid>>("sourceOrder");
    p.audioSegments = in.get<std::vector<AudioSegment>>("audioSegments");
    p.videoPath = in.opt<std::string>("videoPath");
    p.micMode = in.opt<std::string>("micMode");
    p.microphoneInputName = in.opt<std::string>("microphoneInputName");
    p.chapters = in.get<std::vector<Chapter>>("chapters");
    p.duration = in.get<double>("duration");
    p.primaryTarget = in.get<AspectPreset>("primaryTarget");
    p.sourceTimeline = in.opt<std::vector<SourceShow>>("sourceTimeline");
    p.videoPlayback = in.opt<std::vector<VideoPlaybackSample>>("videoPlayback");
    p.videoSound = in.opt<bool>("videoSound");
    p.recordedWithVideoMute = in.opt<bool>("recordedWithVideoMute");
    p.videoSoundChosen = in.opt<bool>("videoSoundChosen");
    p.webScroll = in.opt<std::vector<WebScrollSample>>("webScroll");
    p.magnifier = in.opt<std::vector<MagnifierSample>>("magnifier");
    p.viewport = in.opt<std::vector<ViewportSample>>("viewport");
    p.layout = in.opt<std::vector<LayoutSample>>("layout");
    p.cameraRotation = in.opt<std::vector<CameraRotationSample>>("cameraRotation");
    // Older placement names are accepted on reading, so loading and saving such a lesson replaces
    // the old name with the current one.
    p.selfiePlacement = in.opt<SelfiePlacement>("selfiePlacement");
    p.stageStyle = in.opt<StageStyle>("stageStyle");
    p.selfieShape = in.opt<SelfieShape>("selfieShape");
    p.selfieSize = in.opt<SelfieSize>("selfieSize");
    p.selfieMirrored = in.opt<bool>("selfieMirrored");
    p.selfieCrop = in.opt<SelfieCrop>("selfieCrop");
    p.selfieFlipVertical = in.opt<bool>("selfieFlipVertical");
    p.selfieUpsideDown = in.opt<bool>("selfieUpsideDown");
    p.notesBackground = in.opt<NotesBackground>("notesBackground");
    p.stageBackground = in.opt<std::string>("stageBackground");
    p.exportSharpen = in.opt<bool>("exportSharpen");
    p.notePageAspect = in.opt<double>("notePageAspect");
    p.notesOnly = in.opt<bool>("notesOnly");
    p.cardShadow = in.opt<ShadowSettings>("cardShadow");
    p.inkShadow = in.opt<ShadowSettings>("inkShadow");
    p.aspect = in.opt<LessonAspect>("aspect");
    p.tallLayout = in.opt<TallLayout>("tallLayout");
    p.tallStyle = in.opt<TallStyle>("tallStyle");
}

// Runs before a save touches any file, so a value that fails to encode leaves the stored lesson as
// it was.
Json toJson(const Project& p)
{
    // The key texts must match those in fromJson letter for letter; the compiler cannot notice a
    // difference between them.
    return Out()
        .set("id", p.id)
        .set("name", p.name)
        .opt("title", p.title)
        .set("createdAt", p.createdAt)
        .set("captureMode", p.captureMode)
        .set("sources", p.sources)
        .opt("sourceOrder", p.sourceOrder)
        .set("audioSegments", p.audioSegments)
        .opt("videoPath", p.videoPath)
        .opt("micMode", p.micMode)
        .opt("microphoneInputName", p.microphoneInputName)
        .set("chapters", p.chapters)
        .set("duration", p.duration)
        .set("primaryTarget", p.primaryTarget)
        .opt("sourceTimeline", p.sourceTimeline)
        .opt("videoPlayback", p.videoPlayback)
        .opt("videoSound", p.videoSound)
        .opt("recordedWithVideoMute", p.recordedWithVideoMute)
        .opt("videoSoundChosen", p.videoSoundChosen)
        .opt("webScroll", p.webScroll)
        .opt("magnifier", p.magnifier)
        .opt("viewport", p.viewport)
        .opt("layout", p.layout)
        .opt("cameraRotation", p.cameraRotation)
        .opt("selfiePlacement", p.selfiePlacement)
        .opt("stageStyle", p.stageStyle)
        .opt("selfieShape", p.selfieShape)
        .opt("selfieSize", p.selfieSize)
        .opt("selfieMirrored", p.selfieMirrored)
        .opt("selfieCrop", p.selfieCrop)
        .opt("selfieFlipVertical", p.selfieFlipVertical)
        .opt("selfieUpsideDown", p.selfieUpsideDown)
        .opt("notesBackground", p.notesBackground)
        .opt("stageBackground", p.stageBackground)
        .opt("exportSharpen", p.exportSharpen)
        .opt("notePageAspect", p.notePageAspect)
        .opt("notesOnly", p.notesOnly)
        .opt("cardShadow", p.cardShadow)
        .opt("inkShadow", p.inkShadow)
        .opt("aspect", p.aspect)
        .opt("tallLayout", p.tallLayout)
        .opt("tallStyle", p.tallStyle)
        .take();
}

} // namespace glyphory
