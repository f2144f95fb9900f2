/*
 * Turns a pass's settings into an opened FFmpeg encoder and a matching BGRA converter. Both
 * functions keep the same order: allocate the context, fill in its fields or options, then open or
 * initialise it, because the values take effect at that last step.
 */
#include "render/video/VideoEncoderSetup.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace glyphory {

ffmpeg::CodecContextPtr openVideoEncoderFor(const VideoSettings& settings, bool globalHeader)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(settings.encoder.c_str());
    if (!codec)
        throw ffmpeg::MediaError("The " + settings.encoder + " encoder is missing from this FFmpeg.");
    ffmpeg::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        throw ffmpeg::MediaError("Out of memory for the video encoder.");
    AVCodecContext* c = context.get();
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = av_get_pix_fmt(settings.pixelFormat.c_str());
    // One tick is one frame, so a frame's index serves as its timestamp: at 30 fps, index 45 is
    // shown at 1.5 s.
    c->time_base = { 1, settings.fps };
    c->framerate = { settings.fps, 1 };
    c->sample_aspect_ratio = { 1, 1 };
    c->thread_count = 0; // as many as the encoder finds useful
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    // Zero leaves the encoder's own default in place, as it does for the key-frame interval below.
    if (settings.averageBitRate > 0)
        c->bit_rate = settings.averageBitRate;
    if (settings.maxKeyFrameInterval > 0)
        c->gop_size = settings.maxKeyFrameInterval;
    // No frame reordering: decode order is presentation order, so a trim can end on any frame.
    c->max_b_frames = 0;
    // The flag must be set before the encoder opens, as that is when it decides to put its headers
    // in extradata rather than in the packets.
    if (globalHeader)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;
    if (!settings.profile.empty())
        av_dict_set(&options, "profile", settings.profile.c_str(), 0);
    if (!settings.preset.empty())
        av_dict_set(&options, "preset", settings.preset.c_str(), 0);
    // Closed groups of pictures: no frame refers across a key frame, so decoding can start at each
    // one.
    if (settings.encoder == "libx265")
        av_dict_set(&options, "x265-params", "log-level=error:open-gop=0", 0);
    const int rc = avcodec_open2(c, codec, &options);
    // avcodec_open2 leaves the entries it did not use in the dictionary, so it is freed here,
    // before the result is tested, on success and failure alike.
    av_dict_free(&options);
    if (rc < 0)
        throw ffmpeg::MediaError(
            "Cannot start the " + settings.encoder + " encoder: " + ffmpeg::errorText(rc) + ".", rc);
    return context;
}

ffmpeg::SwsPtr makeBgraConverter(const VideoSettings& settings, int threads)
{
    ffmpeg::SwsPtr converter(sws_alloc_context());
    if (!converter)
        throw ffmpeg::MediaError("Out of memory for the pixel converter.");
    SwsContext* sws = converter.get();
    av_opt_set_int(sws, "srcw", settings.width, 0);
    av_opt_set_int(sws, "srch", settings.height, 0);
    av_opt_set_int(sws, "src_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(sws, "dstw", settings.width, 0);
    av_opt_set_int(sws, "dsth", settings.height, 0);
    av_opt_set_int(sws, "dst_format", av_get_pix_fmt(settings.pixelFormat.c_str()), 0);
    av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(sws, "threads", threads, 0);
    // Sizes, formats and thread count have to be set by now, since this call builds the scaler
    // from them.
    if (const int rc = sws_init_context(sws, nullptr, nullptr); rc < 0)
        throw ffmpeg::MediaError("Cannot prepare the pixel converter: " + ffmpeg::errorText(rc) + ".", rc);
    // Full-range RGB in, BT.709 limited-range YUV out, matching the tags on the stream.
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709),
        0, 0, 1 << 16, 1 << 16);
    return converter;
}

} // namespace glyphory
