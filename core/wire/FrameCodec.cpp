#include "core/wire/FrameCodec.h"

#include "core/wire/BigEndian.h"
#include "core/wire/LinkLog.h"

#include <QLoggingCategory>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace glyphory {
namespace {

std::string kindName(FrameCodecError::Kind kind)
{
    switch (kind) {
    case FrameCodecError::Kind::badVersion:
        return "badVersion";
    case FrameCodecError::Kind::oversize:
        return "oversize";
    case FrameCodecError::Kind::unknownType:
        return "unknownType";
    case FrameCodecError::Kind::malformedLength:
        return "malformedLength";
    case FrameCodecError::Kind::nonFiniteTime:
        return "nonFiniteTime";
    }
    return "unknownType";
}

std::string sentence(FrameCodecError::Kind kind, std::uint32_t value)
{
    const std::string v = std::to_string(value);
    switch (kind) {
    case FrameCodecError::Kind::badVersion:
        return "The device sent a frame of protocol version " + v + ", which this version cannot read.";
    case FrameCodecError::Kind::oversize:
        return "The device announced a frame of " + v + " bytes, more than the 8 MiB a frame may hold.";
    case FrameCodecError::Kind::unknownType:
        return "The device sent a frame of unknown type " + v + ".";
    case FrameCodecError::Kind::malformedLength:
        return "The device sent a frame whose length " + v + " is too short to hold a header.";
    case FrameCodecError::Kind::nonFiniteTime:
        return "The device sent a frame whose send time is not a number.";
    }
    return "The device sent a frame that cannot be read.";
}

} // namespace

FrameCodecError::FrameCodecError(Kind kind, std::uint32_t value)
    : Error(sentence(kind, value))
    , m_kind(kind)
    , m_value(value)
{ }

std::string FrameCodecError::text() const
{
    return kindName(m_kind) + "(" + std::to_string(m_value) + ")";
}

void FrameCodec::encodeAppend(const LinkMessage& message, Bytes& out)
{
    const std::size_t n = message.payload.size();
    if (n > std::numeric_limits<std::uint32_t>::max() - minLengthField)
        throw Error("A link message body of 4 GiB or more cannot be put in a frame.");
    const std::size_t at = out.size();
    out.resize(at + headerBytes + n);
    std::uint8_t* p = out.data() + at;
    bigEndian::write32(p, static_cast<std::uint32_t>(n + minLengthField));
    p[4] = version;
    p[5] = message.wireType();
    bigEndian::write64(p + 6, message.seq);
    bigEndian::write64(p + 14, std::bit_cast<std::uint64_t>(message.tSender));
    if (n > 0)
        std::memcpy(p + headerBytes, message.payload.data(), n);
}

Bytes FrameCodec::encode(const LinkMessage& message)
{
    Bytes out;
    encodeAppend(message, out);
    return out;
}

FrameDecoder::FrameDecoder(std::uint32_t maxFrameBytes)
{
    setMaxFrameBytes(maxFrameBytes);
}

void FrameDecoder::setMaxFrameBytes(std::uint32_t maxFrameBytes)
{
    m_maxLengthField
        = std::clamp(maxFrameBytes, FrameCodec::minLengthField + 4, FrameCodec::maxFrameBytes) - 4;
}

// The length field is judged the moment it is complete, so a hostile length never waits for
// (or sizes a buffer for) the bytes it announces.
void FrameDecoder::checkLength(std::uint32_t length) const
{
    if (length < FrameCodec::minLengthField)
        throw FrameCodecError(FrameCodecError::Kind::malformedLength, length);
    if (length > m_maxLengthField)
        throw FrameCodecError(FrameCodecError::Kind::oversize, length);
}

std::size_t FrameDecoder::decodeFrames(
    std::span<const std::uint8_t> data, std::vector<LinkMessage>& out) const
{
    std::size_t pos = 0;
    while (data.size() - pos >= 4) {
        const std::uint8_t* p = data.data() + pos;
        const std::uint32_t length = bigEndian::read32(p);
        checkLength(length);
        const std::size_t frameBytes = std::size_t(length) + 4;
        if (data.size() - pos < frameBytes)
            break;
        if (p[4] != FrameCodec::version)
            throw FrameCodecError(FrameCodecError::Kind::badVersion, p[4]);
        const std::uint64_t timeBits = bigEndian::read64(p + 14);
        if (!std::isfinite(std::bit_cast<double>(timeBits)))
            throw FrameCodecError(FrameCodecError::Kind::nonFiniteTime, std::uint32_t(timeBits >> 32));

        LinkMessage message;
        const std::uint8_t code = p[5];
        const auto type = messageTypeFromWireCode(code);
        if (!type || *type == MessageType::unknown) {
            qCCritical(linkLog, "Skipping unknown frame type %hhu", code);
            // Kept whole (code and body), so the link can still open, acknowledge and drop it.
            message.type = MessageType::unknown;
            message.unknownCode = code;
        } else {
            message.type = *type;
        }
        message.seq = bigEndian::read64(p + 6);
        message.tSender = std::bit_cast<double>(timeBits);
        message.payload.assign(p + FrameCodec::headerBytes, p + frameBytes);
        out.push_back(std::move(message));
        pos += frameBytes;
    }
    return pos;
}

void FrameDecoder::appendUnguarded(std::span<const std::uint8_t> bytes, std::vector<LinkMessage>& out)
{
    if (!m_buffer.empty()) {
        // Finish the frame begun in an earlier call, taking no more bytes than it needs.
        if (m_buffer.size() < 4) {
            const std::size_t take = std::min<std::size_t>(4 - m_buffer.size(), bytes.size());
            m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.begin() + take);
            bytes = bytes.subspan(take);
            if (m_buffer.size() < 4)
                return;
        }
        const std::uint32_t length = bigEndian::read32(m_buffer.data());
        checkLength(length);
        const std::size_t frameBytes = std::size_t(length) + 4;
        const std::size_t take = std::min(frameBytes - m_buffer.size(), bytes.size());
        m_buffer.reserve(frameBytes);
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.begin() + take);
        bytes = bytes.subspan(take);
        if (m_buffer.size() < frameBytes)
            return;
        decodeFrames(m_buffer, out);
        m_buffer.clear();
    }
    const std::size_t consumed = decodeFrames(bytes, out);
    m_buffer.assign(bytes.begin() + consumed, bytes.end());
}

std::vector<LinkMessage> FrameDecoder::append(std::span<const std::uint8_t> bytes)
{
    std::vector<LinkMessage> out;
    try {
        appendUnguarded(bytes, out);
    } catch (...) {
        // Nothing of a stream that went wrong is worth keeping.
        Bytes().swap(m_buffer);
        throw;
    }
    return out;
}

} // namespace glyphory
