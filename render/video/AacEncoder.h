#pragma once
// Stereo 48 kHz AAC at 192 kbit/s from interleaved float samples, with FFmpeg's own encoder.
// Used for the narration track of a composite movie and for the audio of joined and trimmed
// movies. Not thread-safe: one caller at a time (its owner serialises).

#include "core/media/FFmpeg.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace glyphory {

class AacEncoder {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int64_t kBitRate = 192000;

    // Receives every encoded packet, timed in 1/48000 s (the first one starts before zero by
    // the encoder's priming; MPEG-4 hides that with an edit list). Throwing from it stops the
    // encode and the exception propagates out of push/finish.
    using PacketSink = std::function<void(AVPacket*)>;

    // globalHeader: the container wants the codec configuration out of band (MPEG-4 does).
    AacEncoder(bool globalHeader, PacketSink sink);

    AVCodecContext* context() const { return m_codec.get(); }

    // Appends `frames` sample frames (2 floats each). Throws ffmpeg::MediaError.
    void push(const float* interleaved, int64_t frames);
    void pushSilence(int64_t frames);
    // Encodes what is left and drains the encoder; later pushes are ignored.
    void finish();

    int64_t framesPushed() const { return m_pushed; }
    bool finished() const { return m_finished; }

private:
    void encodeStaged(bool flushPartial);
    void drain();

    ffmpeg::CodecContextPtr m_codec;
    ffmpeg::PacketPtr m_packet;
    PacketSink m_sink;
    std::vector<float> m_left; // staged samples not yet a full encoder frame, per channel
    std::vector<float> m_right;
    int64_t m_pushed = 0;
    int64_t m_encoded = 0;
    bool m_finished = false;
};

} // namespace glyphory
