#pragma once
// Opening the video encoder and the BGRA converter a pass's settings call for.

#include "core/media/FFmpeg.h"
#include "render/video/VideoSettings.h"

namespace glyphory {

// An opened encoder: size, frame rate (time base 1/fps), bit rate, key-frame interval, no
// frame reordering, BT.709 limited-range tags, threads chosen by the encoder.
// globalHeader: the container wants the codec configuration out of band. Throws ffmpeg::MediaError.
ffmpeg::CodecContextPtr openVideoEncoderFor(const VideoSettings& settings, bool globalHeader);

// Premultiplied-or-straight BGRA (as given) to the encoder's pixel format at the same size,
// full-range RGB to BT.709 limited-range YUV, sliced over `threads` (0: as many as it likes).
// Throws ffmpeg::MediaError.
ffmpeg::SwsPtr makeBgraConverter(const VideoSettings& settings, int threads = 0);

} // namespace glyphory
