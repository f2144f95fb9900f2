#include "core/wire/LessonTransferPayloads.h"

namespace glyphory {

using json::In;
using json::Json;
using json::Out;

void fromJson(const In& in, LessonFileInfo& out)
{
    out.path = in.get<std::string>("path");
    out.bytes = in.get<std::int64_t>("bytes");
}

Json toJson(const LessonFileInfo& v)
{
    return Out().set("path", v.path).set("bytes", v.bytes).take();
}

void fromJson(const In& in, LessonChunkPayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
    out.lessonName = in.get<std::string>("lessonName");
    out.path = in.get<std::string>("path");
    out.offset = in.get<std::int64_t>("offset");
    out.totalBytes = in.get<std::int64_t>("totalBytes");
    out.data = in.get<Bytes>("data");
}

Json toJson(const LessonChunkPayload& v)
{
    return Out()
        .set("lessonID", v.lessonID)
        .set("lessonName", v.lessonName)
        .set("path", v.path)
        .set("offset", v.offset)
        .set("totalBytes", v.totalBytes)
        .set("data", v.data)
        .take();
}

void appendCompactText(std::string& out, const LessonChunkPayload& v)
{
    // Members in the tree's (sorted) order.
    json::CompactObject(out)
        .base64("data", v.data)
        .uuid("lessonID", v.lessonID)
        .text("lessonName", v.lessonName)
        .integer("offset", v.offset)
        .text("path", v.path)
        .integer("totalBytes", v.totalBytes)
        .close();
}

void fromJson(const In& in, LessonResumeQueryPayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
    out.files = in.get<std::vector<LessonFileInfo>>("files");
}

Json toJson(const LessonResumeQueryPayload& v)
{
    return Out().set("lessonID", v.lessonID).set("files", v.files).take();
}

void fromJson(const In& in, LessonResumeInfoPayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
    out.alreadyInLibrary = in.get<bool>("alreadyInLibrary");
    out.have = in.get<std::map<std::string, std::int64_t>>("have");
    out.error = in.opt<std::string>("error");
}

Json toJson(const LessonResumeInfoPayload& v)
{
    return Out()
        .set("lessonID", v.lessonID)
        .set("alreadyInLibrary", v.alreadyInLibrary)
        .set("have", v.have)
        .opt("error", v.error)
        .take();
}

void fromJson(const In& in, LessonCompletePayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
    out.lessonName = in.get<std::string>("lessonName");
    out.files = in.get<std::vector<LessonFileInfo>>("files");
}

Json toJson(const LessonCompletePayload& v)
{
    return Out().set("lessonID", v.lessonID).set("lessonName", v.lessonName).set("files", v.files).take();
}

void fromJson(const In& in, LessonReceivedPayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
}

Json toJson(const LessonReceivedPayload& v)
{
    return Out().set("lessonID", v.lessonID).take();
}

void fromJson(const In& in, LessonTitlePayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
    out.title = in.opt<std::string>("title");
}

Json toJson(const LessonTitlePayload& v)
{
    return Out().set("lessonID", v.lessonID).opt("title", v.title).take();
}

} // namespace glyphory
