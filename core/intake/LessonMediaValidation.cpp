/*
 * Decides whether a lesson's media can be played, by opening each file and decoding its first
 * frame instead of trusting the declared size. The lesson's paths are gathered into sets, each
 * file is run through the same playability test, and the first failure is returned with a label
 * for the user. A separate check looks only at the paths in the document, background images
 * included, and opens nothing; completion runs it before this validation.
 */
#include "core/intake/LessonMediaValidation.h"

#include "core/lesson/ProjectBundle.h"
#include "core/media/FFmpeg.h"

#include <cmath>
#include <set>
#include <sys/stat.h>

namespace glyphory {

namespace {

// Packets read at most while looking for the first decoded frame of the checked stream.
constexpr int maxPacketsToFirstFrame = 256;

// The stream's own length wins, counted in its time base: 90000 ticks of 1/30000 are 3 seconds.
// The container's length is the fallback, and 0 stands for unknown, which the caller refuses.
double streamSeconds(const AVFormatContext& format, const AVStream& stream)
{
    if (stream.duration > 0 && stream.time_base.num > 0 && stream.time_base.den > 0)
        return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    if (format.duration > 0)
        return static_cast<double>(format.duration) / AV_TIME_BASE;
    return 0;
}

// Every index entry (where the demuxer knows the samples' places) lies inside the file.
bool indexInsideFile(AVStream* stream, std::int64_t fileSize)
{
    const int entries = avformat_index_get_entries_count(stream);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(stream, i);
        // Finds files cut short behind an intact header: in 1000 bytes, an entry at 900 may be 100
        // long but not 101. Subtracting the position avoids an overflowing sum. A stream without
        // entries passes.
        if (!e || e->pos < 0 || e->size < 0 || e->pos > fileSize || e->size > fileSize - e->pos)
            return false;
    }
    return true;
}

bool firstPacketDecodes(AVFormatContext* format, int streamIndex)
{
    AVStream* stream = format->streams[streamIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return false;
    ffmpeg::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0)
        return false;
    // Frame threading would hold back output until several packets are in; one thread gives the
    // first frame as early as the codec can.
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return false;
    auto packet = ffmpeg::makePacket();
    auto frame = ffmpeg::makeFrame();
    // The limit counts packets of every stream, so a file that interleaves much other data reaches
    // it sooner.
    for (int read = 0; read < maxPacketsToFirstFrame; ++read) {
        const int rc = av_read_frame(format, packet.get());
        if (rc < 0)
            break;
        // Read before the unref, which resets the packet's fields.
        const bool ours = packet->stream_index == streamIndex;
        if (ours && avcodec_send_packet(context.get(), packet.get()) < 0) {
            av_packet_unref(packet.get());
            return false;
        }
        av_packet_unref(packet.get());
        if (!ours)
            continue;
        const int got = avcodec_receive_frame(context.get(), frame.get());
        if (got == 0)
            return true;
        // EAGAIN only means that the decoder wants more packets; any other code is a failure.
        if (got != AVERROR(EAGAIN))
            return false;
    }
    // The file ended first: what the decoder still holds counts.
    avcodec_send_packet(context.get(), nullptr);
    // The null packet above starts draining, which brings out frames held back for reordering.
    // This is also reached when the packet limit runs out.
    return avcodec_receive_frame(context.get(), frame.get()) == 0;
}

// `path` is written only when the answer is true, so callers must test the result first.
bool isImage(const std::optional<NotesBackground>& background, std::string* path)
{
    if (!background)
        return false;
    if (const auto* image = std::get_if<NotesImage>(&*background)) {
        *path = image->path;
        return true;
    }
    return false;
}

} // namespace

bool LessonMediaValidation::plays(const std::filesystem::path& file, bool video)
{
    struct stat st { };
    // Refuses folders, special files and empty files before a demuxer sees them.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return false;
    try {
        ffmpeg::InputPtr input = ffmpeg::openInputFile(file, formatWhitelist);
        const int index = av_find_best_stream(
            input.get(), video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index < 0)
            return false;
        AVStream* stream = input->streams[index];
        const double seconds = streamSeconds(*input, *stream);
        if (!std::isfinite(seconds) || seconds <= 0)
            return false;
        if (!indexInsideFile(stream, st.st_size))
            return false;
        // Comes last as the costliest test; it moves the read position, so the input is of no
        // further use here.
        return firstPacketDecodes(input.get(), index);
    } catch (const ffmpeg::MediaError&) {
        return false;
    }
}

std::optional<LessonMediaValidation::Failure> LessonMediaValidation::validate(
    const std::filesystem::path& bundle, const std::map<std::string, std::filesystem::path>& replacements)
{
    return validate(ProjectBundle(bundle).loadProject(), bundle, replacements);
}

std::optional<LessonMediaValidation::Failure> LessonMediaValidation::validate(const Project& project,
    const std::filesystem::path& bundle, const std::map<std::string, std::filesystem::path>& replacements)
{
    // Sets, so that a file used by several segments is decoded once. A path listed as both video
    // and audio is checked as video.
    std::set<std::string> videos;
    std::set<std::string> audio;
    for (const auto& source : project.sources)
        if (source.kind == SourceKind::video)
            videos.insert(source.path);
    if (project.videoPath)
        videos.insert(*project.videoPath);
    for (const auto& segment : project.audioSegments)
        audio.insert(segment.path);
    std::set<std::string> all = videos;
    all.insert(audio.begin(), audio.end());

    // Runs in path order and stops at the first failure, so a lesson with two broken files needs
    // two rounds to report both.
    for (const auto& path : all) {
        if (!ProjectBundle::isSafeRelativePath(path))
            return Failure { path, "Unsafe media path." };
        const bool video = videos.contains(path);
        const auto replaced = replacements.find(path);
        const auto file = replaced != replacements.end() ? replaced->second : bundle / path;
        if (plays(file, video))
            continue;
        // The webcam label comes first because that path is in the video set too and would
        // otherwise read "Source video".
        const char* label = project.videoPath == path ? "Webcam video" : video ? "Source video" : "Audio";
        return Failure { path, std::string(label) + " is incomplete — resending" };
    }
    return std::nullopt;
}

bool projectMediaPathsAreSafe(const Project& project)
{
    std::string image;
    for (const auto& source : project.sources) {
        // A canvas may have no file behind it, so only there is an empty path let through; a
        // canvas with a path is checked like the rest.
        const bool emptyCanvas = source.kind == SourceKind::canvas && source.path.empty();
        if (!emptyCanvas && !ProjectBundle::isSafeRelativePath(source.path))
            return false;
        if (isImage(source.background, &image) && !ProjectBundle::isSafeRelativePath(image))
            return false;
    }
    for (const auto& segment : project.audioSegments)
        if (!ProjectBundle::isSafeRelativePath(segment.path))
            return false;
    if (project.videoPath && !ProjectBundle::isSafeRelativePath(*project.videoPath))
        return false;
    if (isImage(project.notesBackground, &image) && !ProjectBundle::isSafeRelativePath(image))
        return false;
    return true;
}

} // namespace glyphory
