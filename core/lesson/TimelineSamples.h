#pragma once
// Timed samples of what the tablet showed while a lesson was recorded. Each holds from its `t`
// until the next sample of its kind (per source for the per-source kinds); lists stay in
// ascending `t`.

#include "core/json/JsonKit.h"

#include <optional>

namespace glyphory {

struct SourceShow {
    double t = 0;
    std::optional<Uuid> sourceID; // absent: the note pages are shown
    bool operator==(const SourceShow&) const = default;
};

struct VideoPlaybackSample {
    double t = 0;
    Uuid sourceID;
    double mediaTime = 0;
    double rate = 0;
    std::optional<bool> audioMuted;
    bool operator==(const VideoPlaybackSample&) const = default;
};

struct WebScrollSample {
    double t = 0;
    Uuid sourceID;
    double scrollY = 0;
    double viewportHeight = 0;
    bool operator==(const WebScrollSample&) const = default;
};

struct MagnifierSample {
    double t = 0;
    bool visible = false;
    double x = 0;
    double y = 0;
    double radius = 0;
    double zoom = 0;
    bool operator==(const MagnifierSample&) const = default;
};

struct ViewportSample {
    double t = 0;
    std::optional<Uuid> sourceID; // absent: the note pages' viewport
    double zoom = 1;
    double cx = 0.5;
    double cy = 0.5;
    bool operator==(const ViewportSample&) const = default;
};

struct LayoutSample {
    double t = 0;
    bool portrait = false;
    double split = 0;
    std::optional<bool> notesHidden;
    bool operator==(const LayoutSample&) const = default;
};

struct CameraRotationSample {
    double t = 0;
    std::int64_t degrees = 0;
    bool operator==(const CameraRotationSample&) const = default;
};

void fromJson(const json::In& in, SourceShow& out);
json::Json toJson(const SourceShow& v);
void fromJson(const json::In& in, VideoPlaybackSample& out);
json::Json toJson(const VideoPlaybackSample& v);
void fromJson(const json::In& in, WebScrollSample& out);
json::Json toJson(const WebScrollSample& v);
void fromJson(const json::In& in, MagnifierSample& out);
json::Json toJson(const MagnifierSample& v);
void fromJson(const json::In& in, ViewportSample& out);
json::Json toJson(const ViewportSample& v);
void fromJson(const json::In& in, LayoutSample& out);
json::Json toJson(const LayoutSample& v);
void fromJson(const json::In& in, CameraRotationSample& out);
json::Json toJson(const CameraRotationSample& v);

} // namespace glyphory
