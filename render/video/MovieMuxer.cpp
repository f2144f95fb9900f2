/*
 * Writes a movie into a work file through FFmpeg and puts it in place only on commit. The order is
 * constructor, tracks added to context(), begin(), packets, close(), commit(); drop() abandons the
 * muxer without a trailer. The lock covers packet writes and close() but not begin(), which must
 * therefore return before the first packet arrives.
 */
#include "render/video/MovieMuxer.h"

#include <unistd.h>

namespace glyphory {

namespace fs = std::filesystem;

namespace {

// The destination, after the work files of killed passes beside it are gone.
fs::path afterLeftoversSwept(const fs::path& url)
{
    // A bare name such as "movie.mp4" has an empty parent path, so the current folder is swept
    // instead.
    removeAtomicWriteLeftovers(url.parent_path().empty() ? fs::path(".") : url.parent_path());
    return url;
}

} // namespace

// The sweep runs while m_file's argument is being evaluated, so it is over before this pass's own
// work file exists.
MovieMuxer::MovieMuxer(const fs::path& url, const std::string& container)
    : m_url(url)
    , m_file(afterLeftoversSwept(url))
{
    AVFormatContext* raw = nullptr;
    if (const int rc = avformat_alloc_output_context2(&raw, nullptr, container.c_str(), nullptr);
        rc < 0 || !raw)
        throw ffmpeg::MediaError(
            "Cannot make a " + container + " container: " + ffmpeg::errorText(rc) + ".", rc);
    m_output.reset(raw);
}

MovieMuxer::~MovieMuxer() = default;

bool MovieMuxer::wantsGlobalHeader() const
{
    return m_output->oformat->flags & AVFMT_GLOBALHEADER;
}

void MovieMuxer::begin()
{
    AVDictionary* protocols = nullptr;
    av_dict_set(&protocols, "protocol_whitelist", "file", 0);
    // The prefix makes FFmpeg take the rest as a path; a colon in a name could otherwise be read
    // as a protocol.
    const std::string target = "file:" + workPath().string();
    const int orc = avio_open2(&m_output->pb, target.c_str(), AVIO_FLAG_WRITE, nullptr, &protocols);
    // FFmpeg leaves options it did not use in the dictionary, so it is freed before the result is
    // checked.
    av_dict_free(&protocols);
    if (orc < 0)
        throw ffmpeg::MediaError(
            "Cannot write " + workPath().string() + ": " + ffmpeg::errorText(orc) + ".", orc);
    if (const int hrc = avformat_write_header(m_output.get(), nullptr); hrc < 0)
        throw ffmpeg::MediaError("Cannot start " + m_url.string() + ": " + ffmpeg::errorText(hrc) + ".", hrc);
}

void MovieMuxer::writePacket(AVPacket* packet, AVStream* stream, AVRational from)
{
    // A time of 1024 in 1/48000 s becomes 1920 on a 1/90000 s track. This changes only the
    // caller's packet, so it needs no lock.
    av_packet_rescale_ts(packet, from, stream->time_base);
    packet->stream_index = stream->index;
    std::lock_guard lock(m_lock);
    // The muxer may queue the packet until the other track catches up, and takes over its data;
    // the caller gets it back blank.
    if (const int rc = av_interleaved_write_frame(m_output.get(), packet); rc < 0)
        throw ffmpeg::MediaError(
            "Cannot write " + m_url.filename().string() + ": " + ffmpeg::errorText(rc) + ".", rc);
}

void MovieMuxer::close()
{
    std::lock_guard lock(m_lock);
    // The trailer also writes out packets still queued, so it must come before the file is closed.
    if (const int rc = av_write_trailer(m_output.get()); rc < 0)
        throw ffmpeg::MediaError(
            "Cannot finish " + m_url.filename().string() + ": " + ffmpeg::errorText(rc) + ".", rc);
    // Closing flushes the last buffered bytes, so a write error such as a full disk can first show
    // here.
    if (const int rc = avio_closep(&m_output->pb); rc < 0)
        throw ffmpeg::MediaError(
            "Cannot finish " + m_url.filename().string() + ": " + ffmpeg::errorText(rc) + ".", rc);
}

void MovieMuxer::drop()
{
    // No lock is taken, so no packet may be on its way in from another thread.
    m_output.reset();
}

void MovieMuxer::removeWorkFile() const
{
    // Only unlinked: the file object keeps its descriptor (and lock) until the pass goes, and
    // the muxer may still hold the file open on the encoder thread.
    ::unlink(workPath().c_str());
}

} // namespace glyphory
