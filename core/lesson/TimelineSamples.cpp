/*
 * Converts each kind of timed sample between its struct and a JSON object, one fromJson and toJson
 * pair to a kind. The two halves of a pair have to agree on key names and on which fields are
 * optional, or a sample that was written could not be read back the same. Each call deals with a
 * single sample, so keeping a list in ascending `t` is up to whoever holds the list.
 */
#include "core/lesson/TimelineSamples.h"

namespace glyphory {

using json::In;
using json::Json;
using json::Out;

void fromJson(const In& in, SourceShow& out)
{
    out.t = in.get<double>("t");
    out.sourceID = in.opt<Uuid>("sourceID");
}
Json toJson(const SourceShow& v)
{
    return Out().set("t", v.t).opt("sourceID", v.sourceID).take();
}

void fromJson(const In& in, VideoPlaybackSample& out)
{
    out.t = in.get<double>("t");
    // Read with get, not opt as in SourceShow: a playback state has no meaning without the source
    // it belongs to.
    out.sourceID = in.get<Uuid>("sourceID");
    out.mediaTime = in.get<double>("mediaTime");
    out.rate = in.get<double>("rate");
    // Stays an optional, so that a sample that says nothing about muting differs from one that
    // says false, also under ==.
    out.audioMuted = in.opt<bool>("audioMuted");
}
Json toJson(const VideoPlaybackSample& v)
{
    return Out()
        .set("t", v.t)
        .set("sourceID", v.sourceID)
        .set("mediaTime", v.mediaTime)
        .set("rate", v.rate)
        .opt("audioMuted", v.audioMuted)
        .take();
}

void fromJson(const In& in, WebScrollSample& out)
{
    out.t = in.get<double>("t");
    out.sourceID = in.get<Uuid>("sourceID");
    out.scrollY = in.get<double>("scrollY");
    out.viewportHeight = in.get<double>("viewportHeight");
}
Json toJson(const WebScrollSample& v)
{
    return Out()
        .set("t", v.t)
        .set("sourceID", v.sourceID)
        .set("scrollY", v.scrollY)
        .set("viewportHeight", v.viewportHeight)
        .take();
}

void fromJson(const In& in, MagnifierSample& out)
{
    out.t = in.get<double>("t");
    out.visible = in.get<bool>("visible");
    out.x = in.get<double>("x");
    out.y = in.get<double>("y");
    out.radius = in.get<double>("radius");
    out.zoom = in.get<double>("zoom");
}
Json toJson(const MagnifierSample& v)
{
    return Out()
        .set("t", v.t)
        .set("visible", v.visible)
        .set("x", v.x)
        .set("y", v.y)
        .set("radius", v.radius)
        .set("zoom", v.zoom)
        .take();
}

void fromJson(const In& in, ViewportSample& out)
{
    out.t = in.get<double>("t");
    out.sourceID = in.opt<Uuid>("sourceID");
    // Overwritten from the JSON like cx and cy, so the struct's defaults (1 and 0.5) serve only
    // samples built in code.
    out.zoom = in.get<double>("zoom");
    out.cx = in.get<double>("cx");
    out.cy = in.get<double>("cy");
}
Json toJson(const ViewportSample& v)
{
    return Out()
        .set("t", v.t)
        .opt("sourceID", v.sourceID)
        .set("zoom", v.zoom)
        .set("cx", v.cx)
        .set("cy", v.cy)
        .take();
}

void fromJson(const In& in, LayoutSample& out)
{
    out.t = in.get<double>("t");
    out.portrait = in.get<bool>("portrait");
    out.split = in.get<double>("split");
    out.notesHidden = in.opt<bool>("notesHidden");
}
Json toJson(const LayoutSample& v)
{
    return Out()
        .set("t", v.t)
        .set("portrait", v.portrait)
        .set("split", v.split)
        .opt("notesHidden", v.notesHidden)
        .take();
}

void fromJson(const In& in, CameraRotationSample& out)
{
    out.t = in.get<double>("t");
    // The only integer among these samples' numbers; the type given to get has to match the field.
    out.degrees = in.get<std::int64_t>("degrees");
}
Json toJson(const CameraRotationSample& v)
{
    return Out().set("t", v.t).set("degrees", v.degrees).take();
}

} // namespace glyphory
