#include "core/media/FFmpeg.h"

#include <QLoggingCategory>
#include <QString>

#include <cstdarg>

#include "core/support/SafeRead.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace glyphory::ffmpeg {

FramePtr makeFrame()
{
    FramePtr f(av_frame_alloc());
    if (!f)
        throw MediaError("Out of memory for a media frame.");
    return f;
}

PacketPtr makePacket()
{
    PacketPtr p(av_packet_alloc());
    if (!p)
        throw MediaError("Out of memory for a media packet.");
    return p;
}

std::string errorText(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

PacketFeed::PacketFeed()
    : m_packet(makePacket())
{ }

PacketFeed::Fed PacketFeed::feed(AVFormatContext* input, int stream, AVCodecContext* codec)
{
    if (m_ended)
        return { Step::ended };
    while (!m_kept) {
        const int read = av_read_frame(input, m_packet.get());
        if (read == AVERROR_EOF) {
            drain(codec);
            return { Step::ended };
        }
        if (read < 0)
            return { Step::readFailed, read };
        if (m_packet->stream_index == stream)
            m_kept = true;
        else
            av_packet_unref(m_packet.get());
    }
    const int sent = avcodec_send_packet(codec, m_packet.get());
    if (sent == AVERROR(EAGAIN) && !m_refused) {
        m_refused = true;
        return { Step::refused, sent };
    }
    m_kept = false;
    m_refused = false;
    av_packet_unref(m_packet.get());
    return { Step::sent, sent };
}

void PacketFeed::drain(AVCodecContext* codec)
{
    if (m_ended)
        return;
    m_ended = true;
    avcodec_send_packet(codec, nullptr);
}

void PacketFeed::reset()
{
    m_kept = false;
    m_refused = false;
    m_ended = false;
    av_packet_unref(m_packet.get());
}

const char* const kMediaFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,wav,w64,caf,aiff,aac,mp3,flac,ogg";

InputPtr openInputFile(const std::filesystem::path& path)
{
    return openInputFile(path, nullptr);
}

InputPtr openInputFile(const std::filesystem::path& path, const char* formatWhitelist)
{
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // Only the containers lessons use, or the caller's narrower list. Playlists and scripts
    // (hls, dash, concat …) would open further files that the lesson names, past the rule that
    // keeps its paths inside it.
    av_dict_set(&options, "format_whitelist", formatWhitelist ? formatWhitelist : kMediaFormats, 0);
    // The file is checked to be a regular one on a descriptor of our own (a FIFO or a device
    // would block or never end), and FFmpeg opens that very file through the descriptor's name.
    FileDescriptor checked;
    try {
        checked = openForReading(path);
    } catch (const FileError& e) {
        av_dict_free(&options);
        throw MediaError(e.what(), AVERROR(e.errnoValue()));
    }
    AVFormatContext* raw = nullptr;
    // "file:" keeps the name a plain file name for FFmpeg.
    const std::string url = "file:" + pathOfDescriptor(checked.fd).string();
    const int rc = avformat_open_input(&raw, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0)
        throw MediaError("Cannot open " + path.string() + ": " + errorText(rc) + ".", rc);
    InputPtr input(raw);
    if (const int info = avformat_find_stream_info(input.get(), nullptr); info < 0)
        throw MediaError("Cannot read the streams of " + path.string() + ": " + errorText(info) + ".", info);
    return input;
}

namespace {

Q_LOGGING_CATEGORY(ffmpegLog, "app.glyphory.studio.ffmpeg")

void logLine(void* context, int level, const char* format, va_list args)
{
    if (level > AV_LOG_WARNING || level > av_log_get_level())
        return;
    // FFmpeg may hand one line over in pieces; a thread's pieces are joined up to the newline.
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    char piece[1024];
    av_log_format_line2(context, level, format, args, piece, sizeof piece, &printPrefix);
    pending += piece;
    if (pending.empty() || pending.back() != '\n')
        return;
    pending.pop_back();
    if (!pending.empty())
        qCWarning(ffmpegLog).noquote() << QString::fromStdString(pending);
    pending.clear();
}

} // namespace

void routeLogToProject()
{
    av_log_set_callback(logLine);
}

} // namespace glyphory::ffmpeg
