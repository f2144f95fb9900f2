#pragma once
// RAII for FFmpeg's C handles, and the one way media from outside is opened: plain files
// only (no network or other protocols), so a crafted lesson cannot make us fetch a URL.

#include "core/support/Error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <filesystem>
#include <memory>
#include <string>

namespace glyphory::ffmpeg {

struct FormatInputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct FormatOutputDeleter {
    void operator()(AVFormatContext* c) const
    {
        if (c && c->pb && !(c->oformat->flags & AVFMT_NOFILE))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using InputPtr = std::unique_ptr<AVFormatContext, FormatInputDeleter>;
using OutputPtr = std::unique_ptr<AVFormatContext, FormatOutputDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

FramePtr makeFrame();
PacketPtr makePacket();

// FFmpeg's text for an error code.
std::string errorText(int code);

// FFmpeg's own log goes through ours: warnings and errors only (and never more than
// av_log_get_level() lets through), one line each in the category "app.glyphory.studio.ffmpeg".
// Each program calls it once at its start.
void routeLogToProject();

// An FFmpeg failure with a readable sentence.
class MediaError : public Error {
public:
    MediaError(const std::string& sentence, int code = 0)
        : Error(sentence)
        , m_code(code)
    { }
    int code() const { return m_code; }

private:
    int m_code;
};

// Hands a decoder the packets of one stream, for a reader that asks avcodec_receive_frame first
// and feeds it only when it answers EAGAIN. A decoder may refuse a packet for now (EAGAIN: it
// holds frames to hand out first); the packet is then kept and goes again on the next call, after
// those frames. Refused a second time with no frame received in between, it is dropped rather
// than offered forever.
class PacketFeed {
public:
    PacketFeed(); // throws MediaError when out of memory

    enum class Step {
        sent, // the packet went; `code` < 0 when the decoder rejected it (damaged, or refused twice)
        refused, // kept for the next call: receive the decoder's frames first
        ended, // no more packets: the decoder was told to drain
        readFailed, // reading failed with `code` (not the end of the input); nothing was sent
    };
    struct Fed {
        Step step;
        int code = 0;
    };

    // Sends the kept packet, or reads the next packet of `stream` from `input` and sends it.
    // After the end of the input, answers `ended` again without reading.
    Fed feed(AVFormatContext* input, int stream, AVCodecContext* codec);
    // Tells the decoder to drain: nothing more is read or sent until reset().
    void drain(AVCodecContext* codec);
    // A frame came out of the decoder: a kept packet may be refused once more.
    void frameReceived() { m_refused = false; }
    // Forgets the kept packet and the end (after a seek and a decoder flush).
    void reset();
    bool ended() const { return m_ended; }

private:
    PacketPtr m_packet;
    bool m_kept = false; // m_packet holds a packet of the stream not yet sent
    bool m_refused = false; // ... which the decoder refused since the last frame
    bool m_ended = false;
};

// The demuxers media from outside may be read with (their names as FFmpeg gives them).
extern const char* const kMediaFormats;

// Opens a local media file for reading with the "file" protocol alone and the demuxers of
// kMediaFormats alone (a playlist or concat script is refused, not followed), and reads its
// stream information. Throws MediaError ("Cannot open <path>: <reason>.").
InputPtr openInputFile(const std::filesystem::path& path);
// The same, accepting only the container formats named in `formatWhitelist` (demuxer names
// separated by commas, e.g. "mov,wav"), so a hostile file cannot steer us into an exotic demuxer.
InputPtr openInputFile(const std::filesystem::path& path, const char* formatWhitelist);

// Scaling, resampling and filter graphs, for the readers that convert what they decode.
struct SwsDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SwrDeleter {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct FilterGraphDeleter {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

} // namespace glyphory::ffmpeg
