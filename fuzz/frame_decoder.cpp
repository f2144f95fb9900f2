// Feeds arbitrary bytes to the frame decoder in pieces of varying size. Besides not crashing,
// the decoder must account for every byte: the frames of what it returned, re-encoded, plus
// what it still buffers, are exactly the input; after an error it buffers nothing. No message
// it returns has a send time that is not a finite number, and none is larger than its limit
// (the full one, or the small one of a connection that has not said hello yet).

#include "core/wire/FrameCodec.h"

#include <QLoggingCategory>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace glyphory;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Unknown kinds log one line each; that would drown the fuzzer's own output.
    QLoggingCategory::setFilterRules(QStringLiteral("app.glyphory.studio.Link=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the piece size (low 7 bits), so splits at every offset get tried,
    // and the limit (top bit: the small one of an unproven connection).
    const std::size_t piece = std::size_t(data[0] & 0x7F) + 1;
    const std::uint32_t limit = (data[0] & 0x80) ? 16 * 1024 : FrameCodec::maxFrameBytes;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    FrameDecoder decoder(limit);
    Bytes reencoded;
    std::size_t fed = 0;
    try {
        while (fed < stream.size()) {
            const std::size_t n = std::min(piece, stream.size() - fed);
            for (const LinkMessage& message : decoder.append(stream.subspan(fed, n))) {
                if (!std::isfinite(message.tSender)
                    || message.payload.size() + FrameCodec::headerBytes > limit)
                    std::abort();
                FrameCodec::encodeAppend(message, reencoded);
            }
            fed += n;
        }
    } catch (const FrameCodecError&) {
        if (decoder.bufferedBytes() != 0)
            std::abort();
        return 0;
    }
    if (reencoded.size() + decoder.bufferedBytes() != stream.size()
        || (!reencoded.empty() && std::memcmp(reencoded.data(), stream.data(), reencoded.size()) != 0))
        std::abort();
    return 0;
}
