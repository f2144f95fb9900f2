#pragma once
// The desktop's notice about microphone and camera access, and the tablet's pause, resume
// and cancel of a desktop-side export. Text values match exactly (case-sensitive).
// Plain values: any thread may encode or decode them.

#include "core/json/JsonKit.h"
#include "core/wire/PayloadHash.h"

#include <string_view>

namespace glyphory {

// macPermissionNotice (desktop to tablet).
struct MacPermissionNotice {
    enum class Kind { mic, camera };
    enum class State { waiting, denied, granted };

    Kind kind = Kind::mic;
    State state = State::waiting;
    bool operator==(const MacPermissionNotice&) const = default;
};

// macExportControl (tablet to desktop).
struct MacExportControlPayload {
    enum class Action { pause, resume, cancel };

    Uuid lessonID;
    Action action = Action::pause;
    bool operator==(const MacExportControlPayload&) const = default;
};

namespace json {
// The text values of the three enumerations: json::rawValue gives a case's text, json::enumFromRaw
// the case a text names (none for any other text, never an error), json::allCases the cases in
// declaration order.
template<> struct EnumNames<MacPermissionNotice::Kind> {
    static constexpr std::string_view typeName = "MacPermissionNotice.Kind";
    static constexpr std::array<std::pair<MacPermissionNotice::Kind, std::string_view>, 2> cases {
        { { MacPermissionNotice::Kind::mic, "mic" }, { MacPermissionNotice::Kind::camera, "camera" } }
    };
};
template<> struct EnumNames<MacPermissionNotice::State> {
    static constexpr std::string_view typeName = "MacPermissionNotice.State";
    static constexpr std::array<std::pair<MacPermissionNotice::State, std::string_view>, 3> cases {
        { { MacPermissionNotice::State::waiting, "waiting" },
            { MacPermissionNotice::State::denied, "denied" },
            { MacPermissionNotice::State::granted, "granted" } }
    };
};
template<> struct EnumNames<MacExportControlPayload::Action> {
    static constexpr std::string_view typeName = "MacExportControlPayload.Action";
    static constexpr std::array<std::pair<MacExportControlPayload::Action, std::string_view>, 3> cases {
        { { MacExportControlPayload::Action::pause, "pause" },
            { MacExportControlPayload::Action::resume, "resume" },
            { MacExportControlPayload::Action::cancel, "cancel" } }
    };
};
} // namespace json

void fromJson(const json::In& in, MacPermissionNotice& out);
json::Json toJson(const MacPermissionNotice& v);
void fromJson(const json::In& in, MacExportControlPayload& out);
json::Json toJson(const MacExportControlPayload& v);

} // namespace glyphory

GLYPHORY_PAYLOAD_HASH(MacPermissionNotice, v.kind, v.state)
GLYPHORY_PAYLOAD_HASH(MacExportControlPayload, v.lessonID, v.action)
