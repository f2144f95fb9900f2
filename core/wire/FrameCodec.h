#pragma once
// Link frames: a message turned into length-prefixed bytes and back.
//
// A frame, every integer most significant byte first:
//     offset 0  4 bytes  length   bytes after this field: 18 + payload size
//     offset 4  1 byte   version  always 1
//     offset 5  1 byte   type     wire code of the kind
//     offset 6  8 bytes  seq
//     offset 14 8 bytes  tSender  the IEEE-754 binary64 bit pattern; always a finite number
//     offset 22 n bytes  payload
// Frames follow one another with nothing in between.
//
// `FrameCodec::encode` is a pure function (any thread). A `FrameDecoder` is a value owned by
// one connection and fed from one thread at a time; it holds no lock.

#include "core/support/Error.h"
#include "core/wire/LinkMessage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace glyphory {

class ReceiveBuffers;

// A stream that cannot be read as frames. The connection closes on it; what() is a sentence,
// text() the short form the transport quotes in its event log ("oversize(9000000)").
class FrameCodecError : public Error {
public:
    enum class Kind {
        badVersion, // value: the version byte of a complete frame (not 1)
        oversize, // value: the length field (above 8,388,604)
        unknownType, // never raised by the decoder: unknown codes arrive as `unknown`
        malformedLength, // value: the length field (below 18)
        nonFiniteTime, // value: the upper 32 bits of tSender's bit pattern (a NaN or an infinity)
    };

    FrameCodecError(Kind kind, std::uint32_t value);

    Kind kind() const { return m_kind; }
    std::uint32_t value() const { return m_value; }
    std::string text() const;

    friend bool operator==(const FrameCodecError& a, const FrameCodecError& b)
    {
        return a.m_kind == b.m_kind && a.m_value == b.m_value;
    }

private:
    Kind m_kind;
    std::uint32_t m_value;
};

struct FrameCodec {
    // The largest frame accepted, its 4-byte length field included.
    static constexpr std::uint32_t maxFrameBytes = 8'388'608;
    static constexpr std::size_t headerBytes = 22;
    // The smallest and largest value of the length field.
    static constexpr std::uint32_t minLengthField = 18;
    static constexpr std::uint32_t maxLengthField = maxFrameBytes - 4;
    static constexpr std::uint8_t version = 1;

    // The frame of `message`. A message of kind `unknown` is written with its kept code. The
    // 8 MiB limit is the receiver's; the sender keeps its bodies far below it. Throws
    // glyphory::Error only when the payload cannot be described by a 32-bit length (4 GiB).
    static Bytes encode(const LinkMessage& message);
    // The same, appended to `out` (for writers that gather several frames in one buffer).
    static void encodeAppend(const LinkMessage& message, Bytes& out);
    // Writes the header of `message` for a body of `payloadSize` bytes (which need not be the
    // message's own payload: a sealed body is longer) at `out`, headerBytes long. Throws like
    // encode.
    static void writeHeader(std::uint8_t* out, const LinkMessage& message, std::size_t payloadSize);
};

class FrameDecoder {
public:
    // A decoder that accepts frames of at most `maxFrameBytes` bytes (length field included;
    // never more than FrameCodec::maxFrameBytes). A connection that has not proven itself yet
    // gets a small limit, so that it can make us keep no more than a hello needs.
    FrameDecoder() = default;
    explicit FrameDecoder(std::uint32_t maxFrameBytes);
    void setMaxFrameBytes(std::uint32_t maxFrameBytes);
    std::uint32_t maxFrameBytes() const { return m_maxLengthField + 4; }

    // Takes the next bytes of the stream and returns every message they complete, in stream
    // order; a partial frame stays buffered for the next call. Lengths are checked as soon as
    // the 4 length bytes are there, before anything is sized by them. A frame whose tSender is
    // not a finite number is refused like a bad length: nothing downstream has to guard
    // against it (tSender is not covered by a sealed body's tag). On a FrameCodecError
    // the buffer is emptied and no message of this call is returned; the decoder can then be
    // fed a new stream.
    std::vector<LinkMessage> append(std::span<const std::uint8_t> bytes);
    std::vector<LinkMessage> append(const Bytes& bytes)
    {
        return append(std::span<const std::uint8_t>(bytes));
    }

    // Received bytes not yet consumed as frames.
    std::size_t bufferedBytes() const { return m_header.size() + m_bodyFilled; }

    // Where the rest of the unfinished frame's body goes, once its header is whole (empty
    // otherwise): a reader may receive straight into it, sparing the copy append() makes, and
    // then report how much came with bodyReceived(), which returns the frame once it is whole.
    std::span<std::uint8_t> bodyRoom();
    std::vector<LinkMessage> bodyReceived(std::size_t count);

    // Large bodies are received into memory taken from `buffers` (payloads handed back there)
    // rather than fresh memory; none: the allocator's.
    void setBodyBuffers(std::shared_ptr<ReceiveBuffers> buffers) { m_buffers = std::move(buffers); }

private:
    static LinkMessage headerMessage(const std::uint8_t* header);
    // Decodes whole frames from `data`, appending to `out`; returns the bytes consumed.
    std::size_t decodeFrames(std::span<const std::uint8_t> data, std::vector<LinkMessage>& out) const;
    std::span<const std::uint8_t> continueFrame(
        std::span<const std::uint8_t> bytes, std::vector<LinkMessage>& out);
    // Hands out the unfinished frame when its body is whole.
    void finishFrame(std::vector<LinkMessage>& out);
    void forget();
    void checkLength(std::uint32_t length) const;
    void appendUnguarded(std::span<const std::uint8_t> bytes, std::vector<LinkMessage>& out);

    // Only ever one unfinished frame: whole frames are decoded straight from the caller's
    // bytes. Its header (up to headerBytes) and its body so far.
    Bytes m_header;
    Bytes m_body; // sized to the whole body once the header is whole; m_bodyFilled of it received
    std::shared_ptr<ReceiveBuffers> m_buffers;
    std::size_t m_bodyFilled = 0;
    std::uint32_t m_maxLengthField = FrameCodec::maxLengthField;
};

} // namespace glyphory
