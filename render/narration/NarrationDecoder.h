#pragma once
// Decodes the first audio stream of a narration file into 32-bit float planar blocks, at the
// file's own sample rate and channel count (no resampling, no remixing).
//
// One object reads one file once, front to back, on one thread at a time. The file is opened
// through ffmpeg::openInputFile (plain files only). The declared length is what the container's
// header promises; a file that ends before it is reported as truncated, not silently shortened.

#include "core/media/FFmpeg.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace glyphory {

class NarrationDecoder {
public:
    static constexpr int maxChannels = 64;

    // Opens `path`. Throws ffmpeg::MediaError when it cannot be opened or has no decoder, and
    // NarrationNormalizer::Failure(unsupportedAudio) when it has no audio stream, no channels or
    // more than maxChannels, or a sample rate outside 1 Hz … 768 kHz.
    explicit NarrationDecoder(const std::filesystem::path& path);
    ~NarrationDecoder();
    NarrationDecoder(const NarrationDecoder&) = delete;
    NarrationDecoder& operator=(const NarrationDecoder&) = delete;

    int channels() const { return m_channels; }
    int sampleRate() const { return m_sampleRate; }
    // Frames the header declares, when it says so reliably; 0 means an empty file.
    std::optional<std::int64_t> declaredFrames() const { return m_declared; }
    // Frames handed out by read() so far.
    std::int64_t framesRead() const { return m_framesRead; }

    // Fills planes[0 … channels-1][0 … n-1] with the next n ≤ capacity frames and returns n;
    // 0 only at the end. Throws NarrationNormalizer::Failure(truncatedAudio) when the data end
    // before the declared length, Failure(unsupportedAudio) when the stream changes its rate or
    // channel count midway, ffmpeg::MediaError on a read or decode error.
    std::size_t read(float* const* planes, std::size_t capacity);

private:
    bool refill();
    void convert(const AVFrame& frame);
    void checkComplete() const;

    std::filesystem::path m_path;
    ffmpeg::InputPtr m_input;
    ffmpeg::CodecContextPtr m_codec;
    ffmpeg::PacketFeed m_feed;
    ffmpeg::FramePtr m_frame;
    ffmpeg::SwrPtr m_swr;
    int m_swrFormat = -1;
    int m_streamIndex = -1;
    int m_channels = 0;
    int m_sampleRate = 0;
    std::optional<std::int64_t> m_declared;
    std::int64_t m_shortfallAllowed = 0; // compressed streams may lose a codec frame to padding
    std::int64_t m_framesRead = 0;

    // Decoded frames not yet handed out, planar.
    std::vector<std::vector<float>> m_staged;
    std::size_t m_stagedFrames = 0;
    std::size_t m_stagedOffset = 0;
    bool m_decodeEnded = false;
};

} // namespace glyphory
