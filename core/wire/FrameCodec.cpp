#include "core/wire/FrameCodec.h"

#include "core/wire/BigEndian.h"
#include "core/wire/LinkLog.h"
#include "core/wire/ReceiveBuffers.h"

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

void FrameCodec::writeHeader(std::uint8_t* out, const LinkMessage& message, std::size_t payloadSize)
{
    if (payloadSize > std::numeric_limits<std::uint32_t>::max() - minLengthField)
        throw Error("A link message body of 4 GiB or more cannot be put in a frame.");
    bigEndian::write32(out, static_cast<std::uint32_t>(payloadSize + minLengthField));
    out[4] = version;
    out[5] = message.wireType();
    bigEndian::write64(out + 6, message.seq);
    bigEndian::write64(out + 14, std::bit_cast<std::uint64_t>(message.tSender));
}

void FrameCodec::encodeAppend(const LinkMessage& message, Bytes& out)
{
    const std::size_t n = message.payload.size();
    const std::size_t at = out.size();
    std::uint8_t header[headerBytes];
    writeHeader(header, message, n);
    out.reserve(at + headerBytes + n);
    out.insert(out.end(), header, header + headerBytes);
    out.insert(out.end(), message.payload.begin(), message.payload.end());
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

// The message a complete frame's header describes, its payload still empty. The version and
// the send time are judged once the whole frame is there.
LinkMessage FrameDecoder::headerMessage(const std::uint8_t* p)
{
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
    return message;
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
        LinkMessage message = headerMessage(p);
        message.payload.assign(p + FrameCodec::headerBytes, p + frameBytes);
        out.push_back(std::move(message));
        pos += frameBytes;
    }
    return pos;
}

// Takes what the unfinished frame still needs from the front of `bytes`: its header into
// m_header, then its body straight into the payload it will be handed out with (one copy of
// every body byte, however many reads the frame arrives in). Returns the bytes left over.
std::span<const std::uint8_t> FrameDecoder::continueFrame(
    std::span<const std::uint8_t> bytes, std::vector<LinkMessage>& out)
{
    if (m_header.size() < FrameCodec::headerBytes) {
        const std::size_t take = std::min(FrameCodec::headerBytes - m_header.size(), bytes.size());
        m_header.insert(m_header.end(), bytes.begin(), bytes.begin() + take);
        bytes = bytes.subspan(take);
        if (m_header.size() >= 4)
            checkLength(bigEndian::read32(m_header.data()));
        // The smallest frame is a header: no body byte comes before the header is whole.
        if (m_header.size() < FrameCodec::headerBytes)
            return bytes;
        const std::size_t bodySize = bigEndian::read32(m_header.data()) - FrameCodec::minLengthField;
        if (m_buffers && bodySize >= ReceiveBuffers::minBytes)
            m_body = m_buffers->take(bodySize);
        else
            m_body.resize(bodySize);
        m_bodyFilled = 0;
    }
    const std::size_t take = std::min(m_body.size() - m_bodyFilled, bytes.size());
    if (take > 0)
        std::memcpy(m_body.data() + m_bodyFilled, bytes.data(), take);
    m_bodyFilled += take;
    bytes = bytes.subspan(take);
    finishFrame(out);
    return bytes;
}

void FrameDecoder::finishFrame(std::vector<LinkMessage>& out)
{
    if (m_header.size() < FrameCodec::headerBytes || m_bodyFilled < m_body.size())
        return;
    LinkMessage message = headerMessage(m_header.data());
    message.payload = std::move(m_body);
    m_body = Bytes();
    m_bodyFilled = 0;
    m_header.clear();
    out.push_back(std::move(message));
}

void FrameDecoder::forget()
{
    // Nothing of a stream that went wrong is worth keeping.
    Bytes().swap(m_header);
    Bytes().swap(m_body);
    m_bodyFilled = 0;
}

std::span<std::uint8_t> FrameDecoder::bodyRoom()
{
    if (m_header.size() < FrameCodec::headerBytes)
        return {};
    return std::span<std::uint8_t>(m_body).subspan(m_bodyFilled);
}

std::vector<LinkMessage> FrameDecoder::bodyReceived(std::size_t count)
{
    std::vector<LinkMessage> out;
    m_bodyFilled += std::min(count, m_body.size() - m_bodyFilled);
    try {
        finishFrame(out);
    } catch (...) {
        forget();
        throw;
    }
    return out;
}

void FrameDecoder::appendUnguarded(std::span<const std::uint8_t> bytes, std::vector<LinkMessage>& out)
{
    while (!bytes.empty()) {
        if (m_header.empty()) {
            // At a frame boundary: whole frames are decoded straight from the caller's bytes.
            bytes = bytes.subspan(decodeFrames(bytes, out));
            if (bytes.empty())
                return;
        }
        bytes = continueFrame(bytes, out);
    }
}

std::vector<LinkMessage> FrameDecoder::append(std::span<const std::uint8_t> bytes)
{
    std::vector<LinkMessage> out;
    try {
        appendUnguarded(bytes, out);
    } catch (...) {
        forget();
        throw;
    }
    return out;
}

} // namespace glyphory
