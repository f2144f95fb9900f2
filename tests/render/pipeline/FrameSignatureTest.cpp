/*
 * Checks which changes to a frame state force a new drawing and which let an earlier one be
 * reused. FrameSignature stands for the flat drawing with its ink, StageSignature for the whole
 * composite including the selfie, and an empty result means the frame has to be drawn anew. The
 * tests start from one settled state, change a field in a copy and compare the two signatures; the
 * last one covers the memo that keeps signatures by frame number.
 */
#include "render/pipeline/FrameSignature.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {

// The ids are random on every call, so tests that compare signatures copy one state instead of
// calling this twice.
FrameState baseState()
{
    FrameState s;
    s.t = 1.0;
    s.sourceID = Uuid::random();
    s.viewport = ViewportSample { 1.0, s.sourceID, 2.0, 0.25, 0.75 };
    s.webWindow = WebWindow { 100.2, 2000, 700 };
    VisibleStroke v;
    v.stroke.id = Uuid::random();
    v.progress = 1.0;
    s.photoStrokes.push_back(v);
    return s;
}

TEST(FrameSignatureTest, StrokesThatAnimateMakeEveryFrameBeDrawn)
{
    EXPECT_TRUE(FrameSignature::of(baseState()));
    // Each case alters one property of an otherwise settled stroke, so a missing signature can
    // only come from that property.
    const std::vector<std::pair<const char*, std::function<void(VisibleStroke&)>>> cases = {
        { "being drawn", [](VisibleStroke& v) { v.progress = 0.99; } },
        { "pointer", [](VisibleStroke& v) { v.stroke.isPointer = true; } },
        { "dashed pen", [](VisibleStroke& v) { v.stroke.style.penID = "dashed"; } },
        { "mistake", [](VisibleStroke& v) { v.stroke.colourRole = ColourRole::mistake; } },
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        FrameState s = baseState();
        change(s.photoStrokes[0]);
        EXPECT_FALSE(FrameSignature::of(s));
        EXPECT_FALSE(StageSignature::of(s, 30));
        // The same change is made in the note strokes while the photo stroke stays settled, which
        // shows that both lists are examined.
        FrameState notes = baseState();
        notes.noteStrokes = notes.photoStrokes;
        change(notes.noteStrokes[0]);
        EXPECT_FALSE(FrameSignature::of(notes));
    }
}

TEST(FrameSignatureTest, WebScrollIsRoundedButViewportsAreNot)
{
    const FrameState a = baseState();
    const auto flatOf = [](const FrameState& s) { return *FrameSignature::of(s); };
    FrameState b = a;
    b.webWindow->scrollY = 100.4; // both round to 100
    EXPECT_EQ(flatOf(a), flatOf(b));
    // 100.8 rounds to 101, so the page has moved by a whole step.
    b.webWindow->scrollY = 100.8;
    EXPECT_NE(flatOf(a), flatOf(b));
    FrameState c = a;
    // A step this small is noticed only if the zoom enters the signature unrounded.
    c.viewport->zoom += 1e-9;
    EXPECT_NE(flatOf(a), flatOf(c));
    // What the flat drawing does not depend on stays out of it.
    FrameState d = a;
    d.t = 7;
    d.selfie = QImage(2, 2, QImage::Format_ARGB32);
    d.magnifierMotion.push_back({});
    EXPECT_EQ(flatOf(a), flatOf(d));
}

TEST(FrameSignatureTest, StageSignatureTicksEveryThirdFrameOrEverySecondWithASelfie)
{
    FrameState s = baseState();
    // The tick is the first frame of its group, not the group's number: frame 5 gives 3 in steps
    // of three, and 4 in steps of two with a selfie.
    const auto tickAt = [&](int64_t frame, bool selfie) {
        FrameState f = s;
        f.t = double(frame) / 30.0;
        if (selfie)
            f.selfie = QImage(2, 2, QImage::Format_ARGB32);
        return StageSignature::of(f, 30)->stageTick;
    };
    for (int64_t frame : { 0, 1, 2 })
        EXPECT_EQ(tickAt(frame, false), 0);
    EXPECT_EQ(tickAt(3, false), 3);
    EXPECT_EQ(tickAt(5, false), 3);
    EXPECT_EQ(tickAt(4, true), 4);
    EXPECT_EQ(tickAt(5, true), 4);
    s.t = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(StageSignature::of(s, 30)); // no tick: drawn anew
}

TEST(FrameSignatureTest, PicturesCompareByIdentityNotByPixels)
{
    FrameState a = baseState();
    QImage photo(4, 4, QImage::Format_ARGB32);
    photo.fill(Qt::red);
    QImage twin(4, 4, QImage::Format_ARGB32);
    twin.fill(Qt::red);
    a.photo = photo;
    FrameState same = a;
    same.photo = photo; // a copy shares the picture
    FrameState other = a;
    other.photo = twin;
    EXPECT_EQ(*StageSignature::of(a, 30), *StageSignature::of(same, 30));
    EXPECT_NE(*StageSignature::of(a, 30), *StageSignature::of(other, 30));
    // The selfie alone differs: the composite is drawn, the ink is not.
    FrameState withSelfie = a;
    // Both selfies are plain red and differ only in identity, so the composite signatures must
    // differ while the ink signatures stay equal.
    withSelfie.selfie = twin;
    FrameState otherSelfie = a;
    otherSelfie.selfie = photo;
    EXPECT_NE(*StageSignature::of(withSelfie, 30), *StageSignature::of(otherSelfie, 30));
    EXPECT_EQ(*FrameSignature::of(withSelfie), *FrameSignature::of(otherSelfie));
}

TEST(FrameSignatureTest, MemoForgetsFramesBelowTheGivenOne)
{
    SignatureMemo<FrameSignature> memo;
    memo.store(3, FrameSignature::of(baseState()));
    memo.store(4, std::nullopt);
    memo.store(5, FrameSignature::of(baseState()));
    // The outer optional tells whether the frame was stored, the inner one whether it has a
    // signature; a stored "none" must not look like a miss.
    ASSERT_TRUE(memo.lookup(4));
    EXPECT_FALSE(*memo.lookup(4)); // stored as "no signature"
    memo.discard(4);
    EXPECT_FALSE(memo.lookup(3));
    EXPECT_TRUE(memo.lookup(4));
    EXPECT_EQ(memo.size(), 2u);
}

} // namespace
} // namespace glyphory
