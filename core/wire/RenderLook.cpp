/*
 * Reduces an export request to a short key in three steps: canonicalText writes the settings as
 * one string, fnv1a64 hashes its bytes and hex prints the result. The key depends on the exact
 * bytes, so changing a label, the field order, a default or the number format changes keys for
 * unchanged requests.
 */
#include "core/wire/RenderLook.h"

#include <array>
#include <charconv>
#include <cmath>

namespace glyphory {

namespace {

void appendBool(std::string& out, bool value)
{
    out += value ? "true" : "false";
}

void appendOptionalBool(std::string& out, const std::optional<bool>& value)
{
    if (value)
        appendBool(out, *value);
    else
        out += "nil";
}

// Distance 0.25, opacity 0.5 and feather 1 under the name "card" add "|card:0.25,0.5,1.0".
void appendShadow(std::string& out, std::string_view name, const std::optional<ShadowSettings>& shadow)
{
    // The standard shadow is what an absent one means, so both give the same key.
    if (!shadow || (shadow->distance == 0.5 && shadow->opacity == 0.5 && shadow->feather == 0.5))
        return;
    out += '|';
    out += name;
    out += ':';
    out += RenderLook::number(shadow->distance);
    out += ',';
    out += RenderLook::number(shadow->opacity);
    out += ',';
    out += RenderLook::number(shadow->feather);
}

// An absent value and the default both add nothing, so they share a key.
void appendUnlessDefault(std::string& out, std::string_view label, const std::optional<std::string>& value,
    std::string_view defaultValue)
{
    if (value && *value != defaultValue) {
        out += label;
        out += *value;
    }
}

} // namespace

std::string RenderLook::number(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    // Enough for the longest shortest-digits form in either notation.
    std::array<char, 64> buffer {};
    const double magnitude = std::fabs(value);
    // Zero is excluded by name because it would otherwise pass the small-magnitude test. 0.0001
    // stays in plain notation, while 1e16 becomes "1e+16".
    const bool exponent = (magnitude != 0 && magnitude < 1e-4) || magnitude >= 1e16;
    // Without a precision, to_chars writes the shortest digits that read back exactly. It ignores
    // the locale, so the search for '.' below holds everywhere.
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
        exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer.data(), ec == std::errc() ? end : buffer.data());
    // Whole numbers come out without a point: 2 gives "2" and becomes "2.0".
    if (!exponent && text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

std::uint64_t RenderLook::fnv1a64(std::string_view bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        // The cast matters where char is signed: a byte such as 0xC3 would otherwise be
        // sign-extended and flip the upper bits of the hash too.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string RenderLook::hex(std::uint64_t value)
{
    // Sixteen digits hold any 64-bit value, so the conversion cannot run out of room. Zero gives
    // "0".
    std::array<char, 16> buffer {};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, 16);
    return std::string(buffer.data(), end);
}

// The first fields carry no label and are known by position alone, so an absent one writes "nil"
// to hold its place. Labelled parts can be left out without shifting the others.
std::string RenderLook::canonicalText(const MacExportRequestPayload& r)
{
    std::string out;
    out.reserve(256);
    out += version;
    out += '|';
    out += std::to_string(r.outputHeight);
    out += '|';
    out += r.orientation;
    out += '|';
    appendBool(out, r.removePenTaps);
    out += '|';
    appendOptionalBool(out, r.selfieMirrored);
    out += '|';
    out += r.selfiePlacement.value_or("nil");
    out += '|';
    out += r.selfieSize.value_or("nil");
    out += '|';
    out += r.selfieShape.value_or("nil");
    out += '|';
    appendOptionalBool(out, r.selfieFlipVertical);
    if (r.selfieUpsideDown.value_or(false))
        out += "|upsideDown:true";
    // An absent crop reads the same as zoom 1 centred at 0.5, 0.5, giving "|1.0|0.5|0.5".
    const SelfieCrop crop = r.selfieCrop.value_or(SelfieCrop { 1.0, 0.5, 0.5 });
    out += '|';
    out += number(crop.zoom);
    out += '|';
    out += number(crop.cx);
    out += '|';
    out += number(crop.cy);
    out += '|';
    // Absent counts as true here, but as false for videoSoundChosen below.
    appendBool(out, r.videoSound.value_or(true));
    out += "|videoChoice:";
    appendBool(out, r.videoSoundChosen.value_or(false));
    // No default is folded in here: any background that is set is written, even an empty one.
    if (r.stageBackground) {
        out += "|stage:";
        out += *r.stageBackground;
    }
    out += "|style:";
    out += r.stageStyle.value_or("openBook");
    if (r.exportSharpen.value_or(false))
        out += "|sharpen:true";
    appendShadow(out, "card", r.cardShadow);
    appendShadow(out, "ink", r.inkShadow);
    appendUnlessDefault(out, "|aspect:", r.aspect, "wide");
    appendUnlessDefault(out, "|tallLayout:", r.tallLayout, "camTop");
    appendUnlessDefault(out, "|tallStyle:", r.tallStyle, "flat");
    return out;
}

std::string RenderLook::key(const MacExportRequestPayload& request)
{
    return hex(fnv1a64(canonicalText(request)));
}

} // namespace glyphory
