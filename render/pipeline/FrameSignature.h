#pragma once
// Value summaries of a frame's visible state that let a render skip drawing a frame that looks
// exactly like the one before it.
//
// FrameSignature: everything the flat drawing of the panes and their ink depends on. Equal
// flat signatures of two neighbouring frames mean the ink-only frame need not be drawn again.
// StageSignature: the flat signature plus everything the composite frame depends on, with the
// stage's idle motion reduced to a coarse tick (every third frame, every second with a selfie).
// Equal stage signatures mean the previous composite is appended again.
//
// Nothing is rounded except web scroll values (to whole units): any change of a sampled value,
// however small, makes two signatures differ. Pictures compare by identity (the same QImage
// data), never by their pixels.
//
// SignatureMemo keeps each frame's signature for the producers working in parallel; each
// operation takes the memo's own lock, and no signature is computed under it.

#include "render/scene/FrameState.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace glyphory {

struct ViewportKey {
    double zoom = 0;
    double cx = 0;
    double cy = 0;
    bool operator==(const ViewportKey&) const = default;
};

struct MagnifierKey {
    double x = 0;
    double y = 0;
    double zoom = 0;
    double radius = 0;
    bool operator==(const MagnifierKey&) const = default;
};

// Equal when both hold the very same picture (copies of one QImage share it); two pictures
// with equal pixels loaded apart differ.
struct ImageIdentity {
    qint64 key = 0;
    explicit ImageIdentity(const QImage& image)
        : key(image.cacheKey())
    { }
    bool operator==(const ImageIdentity&) const = default;
};

struct FrameSignature {
    std::optional<Uuid> sourceID;
    std::optional<VideoFrameKey> videoFrame;
    PaneLayout layout;
    std::optional<ViewportKey> viewport;
    std::optional<ViewportKey> noteViewport;
    std::vector<ViewportKey> noteViewportMotion;
    std::optional<MagnifierKey> magnifier;
    std::optional<Uuid> notePageID;
    std::vector<Uuid> photoStrokes;
    std::vector<Uuid> noteStrokes;
    std::optional<std::vector<double>> web; // scrollY, pageHeight, viewportHeight, rounded

    // None when the frame must always be drawn: a visible stroke still being drawn, a pointer
    // stroke, a stroke with the pen "dashed" or the colour role mistake.
    static std::optional<FrameSignature> of(const FrameState& state);
    bool operator==(const FrameSignature&) const = default;
};

struct SwipeKey {
    double progress = 0;
    double speed = 0;
    FrameSignature fromFrame;
    bool operator==(const SwipeKey&) const = default;
};

struct StageSignature {
    FrameSignature flat;
    std::optional<ImageIdentity> photo;
    QRectF photoContent;
    SelfiePlacement selfiePlacement = SelfiePlacement::edgeBottomLeft;
    StageStyle stageStyle = StageStyle::openBook;
    ShadowSettings cardShadow;
    ShadowSettings inkShadow;
    std::vector<MagnifierKey> loupeMotion;
    std::optional<SwipeKey> swipe;
    std::optional<TransitionPhase> transition;
    int64_t stageTick = 0;
    std::optional<ImageIdentity> selfie;

    // None when the state has no flat signature, or its time × fps has no whole value.
    static std::optional<StageSignature> of(const FrameState& state, int64_t fps);
    bool operator==(const StageSignature& o) const;
};

// round(length × scale) cut down to a multiple of 2 (flag on) or 3 (flag off); none when the
// product is not finite or leaves the 64-bit range.
std::optional<int64_t> alignedPixelCount(int64_t length, double scale, bool even);

template<class Signature> class SignatureMemo {
public:
    // Outer none: nothing stored for the frame; inner none: the frame has no signature.
    std::optional<std::optional<Signature>> lookup(int64_t frame) const
    {
        std::lock_guard lock(m_lock);
        const auto it = m_values.find(frame);
        if (it == m_values.end())
            return std::nullopt;
        return it->second;
    }
    void store(int64_t frame, std::optional<Signature> value)
    {
        std::lock_guard lock(m_lock);
        m_values[frame] = std::move(value);
    }
    // Forgets every frame below `frame`.
    void discard(int64_t below)
    {
        std::lock_guard lock(m_lock);
        std::erase_if(m_values, [&](const auto& entry) { return entry.first < below; });
    }
    size_t size() const
    {
        std::lock_guard lock(m_lock);
        return m_values.size();
    }

private:
    mutable std::mutex m_lock; // guards m_values
    std::unordered_map<int64_t, std::optional<Signature>> m_values;
};

} // namespace glyphory
