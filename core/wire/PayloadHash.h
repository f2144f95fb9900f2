/*
 * Folds the fields of a payload record into one hash value. The macro at the end turns a field
 * list into a std::hash specialisation that calls fields, which hashes each argument through the
 * matching of overload and mixes the results in argument order. Optionals, maps, variants and
 * multi-field records call back into fields, so nesting of any depth takes the same path. Nothing
 * is stored between calls; the running seed lives on the stack.
 */
#pragma once
// Hashing of payload records over all their fields, consistent with their ==: equal values
// hash alike (+0 and -0 included), absent optionals differ from present ones, lists and maps
// hash by content in order. Used by the std::hash specialisations of the payload headers.

#include "core/lesson/Ink.h"
#include "core/lesson/LookSettings.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace glyphory {

// A class so that every overload sees every other, whatever the order of nesting.
struct PayloadHasher {
    static void mix(std::size_t& seed, std::size_t value)
    {
        // The shifted seed goes into the sum, so the same values in another order normally give
        // another result. A value of 0 still counts: with a 64-bit size_t, mixing 0 into seed 0
        // gives 0x9E3779B97F4A7C15.
        seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
    }

    // -0.0 == 0 is true, so both zeros are hashed as the literal 0.0. NaN fails the comparison and
    // is hashed as it is.
    static std::size_t of(double v) { return std::hash<double> {}(v == 0 ? 0.0 : v); }
    // Neither value gives 0, the hash of an absent optional.
    static std::size_t of(bool v) { return v ? 1 : 2; }
    static std::size_t of(std::int64_t v) { return std::hash<std::int64_t> {}(v); }
    static std::size_t of(const std::string& v) { return std::hash<std::string> {}(v); }
    static std::size_t of(const Uuid& v) { return std::hash<Uuid> {}(v); }
    static std::size_t of(const Bytes& v)
    {
        // Hashes the content, not the address; the explicit size keeps zero bytes inside the data
        // part of the hash.
        return std::hash<std::string_view> {}(
            std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
    }
    template<class E>
    requires std::is_enum_v<E>
    static std::size_t of(E v)
    {
        return std::hash<std::underlying_type_t<E>> {}(static_cast<std::underlying_type_t<E>>(v));
    }
    // A nested record that has its own std::hash.
    template<class T>
    requires(!std::is_enum_v<T>) && requires(const T& t) { std::hash<T> {}(t); }
    // Enums are excluded because std::hash accepts them too, and a call would then be ambiguous
    // with the overload above. Optionals and variants may also have a std::hash, but their own
    // overloads here are more specialised and win.
    static std::size_t of(const T& v) { return std::hash<T> {}(v); }
    // The 1 of true is mixed in ahead of the value, so a present value that itself hashes to 0,
    // such as NotesTransparent, does not end up as the 0 of an absent one.
    template<class T> static std::size_t of(const std::optional<T>& v) { return v ? fields(true, *v) : 0; }
    template<class T> static std::size_t of(const std::vector<T>& v)
    {
        // Starting from the length gives lists of different length different seeds; an empty list
        // hashes to 0.
        std::size_t seed = v.size();
        for (const auto& e : v)
            mix(seed, of(e));
        return seed;
    }
    template<class V> static std::size_t of(const std::map<std::string, V>& v)
    {
        std::size_t seed = v.size();
        // std::map iterates in key order, so insertion order has no effect. Each key is hashed
        // together with its value before it joins the seed.
        for (const auto& [key, value] : v)
            mix(seed, fields(key, value));
        return seed;
    }
    template<class... Ts> static std::size_t of(const std::variant<Ts...>& v)
    {
        return std::visit(
            [&](const auto& alternative) {
                // The index tells apart alternatives whose own hashes coincide, such as two that
                // both return 0.
                return fields(static_cast<std::int64_t>(v.index()), alternative);
            },
            v);
    }

    static std::size_t of(const PhotoPane&) { return 0; }
    static std::size_t of(const NotePane& v) { return of(v.pageID); }
    // These field lists must follow each record's ==: a compared field left out only causes more
    // collisions, but a listed field that == ignores would let equal values hash differently.
    static std::size_t of(const InkStyle& v) { return fields(v.penID, v.width, v.opacity, v.colorHex); }
    static std::size_t of(const StrokePoint& v)
    {
        return fields(v.t, v.x, v.y, v.pressure, v.altitude, v.azimuth);
    }
    static std::size_t of(const SelfieCrop& v) { return fields(v.zoom, v.cx, v.cy); }
    static std::size_t of(const ShadowSettings& v) { return fields(v.distance, v.opacity, v.feather); }
    static std::size_t of(const NotesTransparent&) { return 0; }
    static std::size_t of(const NotesPresetBackground& v) { return of(v.preset); }
    static std::size_t of(const NotesColor& v) { return of(v.hex); }
    static std::size_t of(const NotesPatternBackground& v) { return fields(v.pattern, v.hex); }
    static std::size_t of(const NotesImage& v) { return of(v.path); }

    template<class... Fields> static std::size_t fields(const Fields&... values)
    {
        // The comma fold below runs left to right, which fixes the field order. Even a single
        // field passes through mix, so fields(x) is not simply of(x).
        std::size_t seed = 0;
        (mix(seed, of(values)), ...);
        return seed;
    }
};

} // namespace glyphory

// Declares std::hash for a payload record over the listed fields:
//     GLYPHORY_PAYLOAD_HASH(StrokeEndPayload, v.strokeID)
#define GLYPHORY_PAYLOAD_HASH(Type, ...)                                                                     \
    template<> struct std::hash<glyphory::Type> {                                                            \
        std::size_t operator()(const glyphory::Type& v) const noexcept                                       \
        {                                                                                                    \
            return glyphory::PayloadHasher::fields(__VA_ARGS__);                                             \
        }                                                                                                    \
    };
