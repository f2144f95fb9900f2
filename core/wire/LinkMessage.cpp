/*
 * Moves a link message to and from its JSON record and hashes it for use as a container key.
 * Reading fills a local value and assigns it last, so a throw leaves the caller's message
 * untouched.
 */
#include "core/wire/LinkMessage.h"

#include <bit>
#include <string>

namespace glyphory {

void fromJson(const json::In& in, LinkMessage& message)
{
    LinkMessage out;
    out.seq = in.get<std::uint64_t>("seq");
    const auto code = in.get<std::uint64_t>("type");
    // The range check must come before the narrowing cast: 266 cut to eight bits is 10 and would
    // pass as strokeBegin.
    const auto type = code <= 255 ? messageTypeFromWireCode(static_cast<std::uint8_t>(code)) : std::nullopt;
    if (!type)
        json::In(*in.find("type"), in, "type").fail(std::to_string(code) + " is not a message type code.");
    out.type = *type;
    out.tSender = in.get<double>("tSender");
    out.payload = in.get<Bytes>("payload");
    message = std::move(out);
}

json::Json toJson(const LinkMessage& message)
{
    return json::Out()
        .set("seq", message.seq)
        .set("type", static_cast<std::uint64_t>(message.wireType()))
        .set("tSender", message.tSender)
        .set("payload", message.payload)
        .take();
}

} // namespace glyphory

std::size_t std::hash<glyphory::LinkMessage>::operator()(const glyphory::LinkMessage& message) const noexcept
{
    // FNV-1a over the fields that take part in equality; -0 hashes as +0 so equal values agree.
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto mix = [&h](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            h ^= (value >> (8 * i)) & 0xFF;
            h *= 0x100000001b3ull;
        }
    };
    mix(message.seq, 8);
    mix(message.wireType(), 1);
    // The kind is mixed in as well as the code, because an unknown message that keeps code 10 and
    // a strokeBegin share the wire code yet are unequal.
    mix(static_cast<std::uint64_t>(message.type), 1);
    const double t = message.tSender == 0 ? 0.0 : message.tSender;
    mix(std::bit_cast<std::uint64_t>(t), 8);
    for (const std::uint8_t byte : message.payload)
        mix(byte, 1);
    mix(message.payload.size(), 8);
    return static_cast<std::size_t>(h);
}
