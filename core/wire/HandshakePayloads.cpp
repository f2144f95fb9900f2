/*
 * Turns the handshake bodies into structs and back, and hashes two of them. Hello and pong are
 * read member by member through the JSON kit and written with its builder. A refusal goes directly
 * between its struct and compact JSON bytes, and its reader answers bad input with an empty value
 * instead of an error. The acknowledgement is a bare number. Nothing is kept between calls; the
 * hash helpers at the end serve only the two std::hash operators.
 */
#include "core/wire/HandshakePayloads.h"

#include "core/wire/BigEndian.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace glyphory {

// Reads into a local value and moves it over at the end, so a member that throws leaves the
// caller's `hello` untouched.
void fromJson(const json::In& in, HelloPayload& hello)
{
    HelloPayload out;
    const auto version = in.get<std::int64_t>("protocolVersion");
    // Checked while still 64 bits wide: the cast below would cut 256 down to 0 and let it pass as
    // a version.
    if (version < 0 || version > 255)
        json::In(*in.find("protocolVersion"), in, "protocolVersion")
            .fail("The number " + std::to_string(version) + " is out of range.");
    out.protocolVersion = static_cast<std::uint8_t>(version);
    out.role = in.get<std::string>("role");
    out.deviceName = in.get<std::string>("deviceName");
    out.instanceID = in.get<Uuid>("instanceID");
    out.lastReceivedSeq = in.get<std::uint64_t>("lastReceivedSeq");
    out.pairingToken = in.opt<std::string>("pairingToken");
    // The names arrive as an array, and the set sorts them and drops repeats: ["b","a","b"]
    // becomes {a, b}.
    if (auto names = in.opt<std::vector<std::string>>("capabilities"))
        out.capabilities = std::set<std::string>(names->begin(), names->end());
    out.identityKey = in.opt<Bytes>("identityKey");
    out.nonce = in.opt<Bytes>("nonce");
    out.pairProof = in.opt<Bytes>("pairProof");
    hello = std::move(out);
}

json::Json toJson(const HelloPayload& hello)
{
    // Filled only when the set is present, so an empty set is still written as an empty array
    // while an absent one stays absent.
    std::optional<std::vector<std::string>> capabilities;
    if (hello.capabilities)
        capabilities.emplace(hello.capabilities->begin(), hello.capabilities->end());
    return json::Out()
        .set("protocolVersion", static_cast<std::int64_t>(hello.protocolVersion))
        .set("role", hello.role)
        .set("deviceName", hello.deviceName)
        .set("instanceID", hello.instanceID)
        .set("lastReceivedSeq", hello.lastReceivedSeq)
        .opt("pairingToken", hello.pairingToken)
        .opt("capabilities", capabilities)
        .opt("identityKey", hello.identityKey)
        .opt("nonce", hello.nonce)
        .opt("pairProof", hello.pairProof)
        .take();
}

namespace {
// Shared by encode and decode, so the two cannot disagree on a spelling. A new Reason needs a row
// here, or encode silently leaves it out, and a case in sentence().
constexpr std::pair<PairingRefusal::Reason, std::string_view> refusalNames[] = {
    { PairingRefusal::Reason::wrongCode, "wrongCode" },
    { PairingRefusal::Reason::pairingPaused, "pairingPaused" },
    { PairingRefusal::Reason::keylessOff, "keylessOff" },
    { PairingRefusal::Reason::notPaired, "notPaired" },
};
} // namespace

Bytes PairingRefusal::encode() const
{
    json::Out out;
    if (reason)
        for (const auto& [r, name] : refusalNames)
            if (r == *reason)
                out.set("reason", std::string(name));
    out.opt("retryAfter", retryAfter);
    const std::string text = json::dumpCompact(out.take());
    return Bytes(text.begin(), text.end());
}

// Each member is judged alone, so a bad one does not cost the other:
// {"reason":"other","retryAfter":30} gives no reason but keeps the 30.
PairingRefusal PairingRefusal::decode(std::span<const std::uint8_t> body)
{
    PairingRefusal refusal;
    try {
        const auto value = json::Json::parse(body.begin(), body.end());
        // Text such as [] or 5 parses without an exception but has no members to look up.
        if (!value.is_object())
            return refusal;
        if (const auto it = value.find("reason"); it != value.end() && it->is_string())
            for (const auto& [r, name] : refusalNames)
                if (it->get<std::string>() == name)
                    refusal.reason = r;
        if (const auto it = value.find("retryAfter"); it != value.end() && it->is_number_integer())
            refusal.retryAfter = it->get<std::int64_t>();
    } catch (const std::exception&) {
        return {};
    }
    return refusal;
}

std::string PairingRefusal::sentence() const
{
    if (!reason)
        return "refused";
    switch (*reason) {
    case Reason::wrongCode:
        return "wrong code";
    case Reason::pairingPaused:
        // A missing, zero or negative wait is shown as 1, so the sentence never promises a wait of
        // 0 s.
        return "pairing paused for " + std::to_string(std::max<std::int64_t>(retryAfter.value_or(0), 1))
            + " s";
    case Reason::keylessOff:
        return "keyless pairing is off";
    case Reason::notPaired:
        return "not paired: give the pairing code";
    }
    return "refused";
}

void fromJson(const json::In& in, PongPayload& pong)
{
    PongPayload out;
    out.t0 = in.get<double>("t0");
    out.t1 = in.get<double>("t1");
    out.t2 = in.get<double>("t2");
    pong = out;
}

json::Json toJson(const PongPayload& pong)
{
    return json::Out().set("t0", pong.t0).set("t1", pong.t1).set("t2", pong.t2).take();
}

namespace AckPayload {

Bytes encode(std::uint64_t seq)
{
    Bytes out(8);
    // For example, 258 becomes 00 00 00 00 00 00 01 02.
    bigEndian::write64(out.data(), seq);
    return out;
}

std::optional<std::uint64_t> decode(std::span<const std::uint8_t> body)
{
    // Must come before the read, which takes eight bytes from the pointer without knowing the
    // body's length.
    if (body.size() != 8)
        return std::nullopt;
    return bigEndian::read64(body.data());
}

} // namespace AckPayload
} // namespace glyphory

namespace {

void combine(std::size_t& seed, std::size_t value)
{
    // The shifts of the running seed make the result depend on order, so swapping two fields'
    // values normally changes the hash.
    seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}

std::size_t hashBytes(const glyphory::Bytes& bytes)
{
    // Views the bytes in place without a copy; the explicit length lets zero bytes count too.
    return std::hash<std::string_view> {}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

template<class T, class H> void combineOptional(std::size_t& seed, const std::optional<T>& value, H hash)
{
    // Presence is mixed in first, which keeps an absent value apart from a present one whose own
    // hash is 0, such as an empty capability set.
    combine(seed, value ? 1 : 0);
    if (value)
        combine(seed, hash(*value));
}

// -0 and +0 are equal, so they must hash alike.
std::size_t hashDouble(double value)
{
    return std::hash<double> {}(value == 0 ? 0.0 : value);
}

} // namespace

std::size_t std::hash<glyphory::HelloPayload>::operator()(const glyphory::HelloPayload& hello) const noexcept
{
    // Covers the same members as the defaulted operator==. Whatever is mixed in here must be equal
    // for equal values, or unordered containers lose entries.
    std::size_t seed = 0;
    combine(seed, hello.protocolVersion);
    combine(seed, std::hash<std::string> {}(hello.role));
    combine(seed, std::hash<std::string> {}(hello.deviceName));
    combine(seed, std::hash<glyphory::Uuid> {}(hello.instanceID));
    combine(seed, std::hash<std::uint64_t> {}(hello.lastReceivedSeq));
    combineOptional(seed, hello.pairingToken, std::hash<std::string> {});
    // A std::set iterates in one order whatever order the names arrived in.
    combineOptional(seed, hello.capabilities, [](const std::set<std::string>& names) {
        std::size_t s = names.size();
        for (const auto& name : names)
            combine(s, std::hash<std::string> {}(name));
        return s;
    });
    combineOptional(seed, hello.identityKey, hashBytes);
    combineOptional(seed, hello.nonce, hashBytes);
    combineOptional(seed, hello.pairProof, hashBytes);
    return seed;
}

std::size_t std::hash<glyphory::PongPayload>::operator()(const glyphory::PongPayload& pong) const noexcept
{
    std::size_t seed = 0;
    combine(seed, hashDouble(pong.t0));
    combine(seed, hashDouble(pong.t1));
    combine(seed, hashDouble(pong.t2));
    return seed;
}
