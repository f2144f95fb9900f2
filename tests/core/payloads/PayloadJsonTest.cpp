/*
 * Pins down the JSON form of the wire payloads for strokes, sources, lesson transfer and Mac
 * export. Values are encoded to compact text and decoded again, encoded text is compared with
 * literal bodies, and hand-written bodies are decoded to show what is tolerated and what is
 * refused. Further tests cover the enumeration texts, the clean-up of non-finite progress numbers,
 * the acceptance rule for photo upload chunks, and hashing. The round trips alone would miss a key
 * misspelt the same way in both directions, so they and the literal bodies need each other.
 */
#include "core/wire/ExportControlPayloads.h"
#include "core/wire/LessonTransferPayloads.h"
#include "core/wire/MacExportPayloads.h"
#include "core/wire/SourcePayloads.h"
#include "core/wire/StrokePayloads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <unordered_set>

namespace glyphory {
namespace {

using json::decode;
using json::encodeCompact;

const Uuid kLesson = *Uuid::parse("6A1F4B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B");
const Uuid kSource = *Uuid::parse("0E9D8C7B-6A59-4483-9271-605F4E3D2C1B");
const Uuid kPage = *Uuid::parse("11111111-2222-4333-8444-555555555555");
// The same identifier as kLesson in the upper-case form the encoder writes, for building expected
// texts and bodies.
const char* const kLessonText = "6A1F4B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B";

// Relies on the payload's own equality, so a field left out of operator== would go unnoticed here.
// The text is printed on failure to show which side lost the value.
template<class T> void expectRoundTrip(const T& value, const char* name)
{
    const std::string text = encodeCompact(value);
    EXPECT_EQ(decode<T>(text), value) << name << ": " << text;
}

TEST(Payloads, EveryRecordRoundTripsWithAndWithoutItsOptionalFields)
{
    const InkStyle style { "pen.marker", 3.5, 0.8, std::string("#D55E00") };
    expectRoundTrip(
        StrokeBeginPayload { kLesson, kSource, ColourRole::mistake, true, NotePane { kPage }, style },
        "begin/note");
    // The empty braces at the end of the style leave out its colour, the optional part that the
    // style above fills in.
    expectRoundTrip(
        StrokeBeginPayload { kLesson, kSource, ColourRole::pose, false, PhotoPane {}, { "p", 1, 1, {} } },
        "begin/photo");
    expectRoundTrip(StrokePointPayload { kLesson, { 1.25, 10, 20, 0.5, 0.7, 1.2 } }, "point/full");
    // The last two values of a point are optional; this one has neither.
    expectRoundTrip(StrokePointPayload { kLesson, { 1.25, 10, 20, 0.5, {}, {} } }, "point/bare");
    expectRoundTrip(StrokeEndPayload { kLesson }, "end");
    // Zero and bytes above 127 must survive the Base64 text.
    expectRoundTrip(StrokePKPayload { kLesson, Bytes { 0, 1, 2, 250, 255 } }, "pk");
    expectRoundTrip(StrokePKPayload { kLesson, Bytes {} }, "pk/empty");
    expectRoundTrip(ToolChangePayload { ColourRole::technical, "laser" }, "tool");
    expectRoundTrip(ChapterMarkerPayload { "", 12.5 }, "chapter");

    expectRoundTrip(SourceImagePayload { kSource, Bytes { 0xFF, 0xD8, 0xFF } }, "sourceImage");
    // A negative offset is read back as it stands. Decoding checks types, not ranges;
    // isAcceptableChunk judges the range separately.
    expectRoundTrip(PhotoUploadPayload { kSource, "a.heic", -3, 10, Bytes { 1, 2 } }, "photoUpload");
    expectRoundTrip(SelectSourcePayload { kSource }, "select");
    // The repeated identifier must stay: the order is a list, not a set.
    expectRoundTrip(SourceOrderPayload { { kSource, kLesson, kSource } }, "order/repeat");
    expectRoundTrip(SourceOrderPayload {}, "order/empty");
    expectRoundTrip(
        CanvasSourceSidecar {
            NotesBackground { NotesPatternBackground { NotesPattern::grid, "#112233" } }, 0.75 },
        "sidecar/full");
    expectRoundTrip(CanvasSourceSidecar {}, "sidecar/empty");

    expectRoundTrip(
        MacPermissionNotice { MacPermissionNotice::Kind::camera, MacPermissionNotice::State::denied },
        "notice");
    expectRoundTrip(MacExportControlPayload { kLesson, MacExportControlPayload::Action::resume }, "control");

    // A file of zero bytes and a path with a space are both ordinary entries.
    const std::vector<LessonFileInfo> files { { "project.json", 512 }, { "media/a b.jpg", 0 } };
    expectRoundTrip(
        LessonChunkPayload { kLesson, "Light & shade", "media/a.jpg", 1048576, 3000000, Bytes { 9, 8, 7 } },
        "chunk");
    expectRoundTrip(LessonResumeQueryPayload { kLesson, files }, "query");
    expectRoundTrip(LessonResumeQueryPayload { kLesson, {} }, "query/empty");
    // The map gives the byte count held for each path, and the last field is an optional error
    // text.
    expectRoundTrip(
        LessonResumeInfoPayload { kLesson, false, { { "project.json", 12 }, { "audio/n.caf", 0 } }, {} },
        "info");
    expectRoundTrip(
        LessonResumeInfoPayload { kLesson, false, {}, std::string("Lessons are moving.") }, "info/error");
    expectRoundTrip(LessonCompletePayload { kLesson, "L", files }, "complete");
    expectRoundTrip(LessonReceivedPayload { kLesson }, "received");
    expectRoundTrip(LessonTitlePayload { kLesson, std::string("Évening light") }, "title");
    expectRoundTrip(LessonTitlePayload { kLesson, {} }, "title/none");

    // The four values given here are the required ones. The fields set below are optional, and the
    // bare request further down leaves them all out.
    MacExportRequestPayload full { kLesson, 2160, "portrait", false };
    full.resumeOffset = 4096;
    full.selfieMirrored = true;
    full.selfieCrop = SelfieCrop { 1.25, 0.4, 0.6 };
    full.selfiePlacement = "edgeTopLeft";
    full.stageStyle = "dolly";
    full.aspect = "tall";
    full.tallLayout = "bubble";
    full.tallStyle = "bare";
    full.cardShadow = ShadowSettings { 0.5, 0.3, 0.5 };
    full.inkShadow = ShadowSettings { 0.1, 0.2, 0.3 };
    full.selfieSize = "large";
    full.selfieShape = "circle";
    // An optional set to false has to come back as false, not as absent; the encoder must test for
    // presence, not for truth.
    full.selfieFlipVertical = false;
    full.selfieUpsideDown = true;
    full.videoSound = false;
    full.videoSoundChosen = true;
    full.stageBackground = "studio";
    full.exportSharpen = false;
    expectRoundTrip(full, "request/full");
    expectRoundTrip(MacExportRequestPayload { kLesson, 720, "auto", true }, "request/bare");
    expectRoundTrip(
        MacExportProgressPayload { kLesson, 0.5, 12.0, "rendering", 2, 29.97, 100, 200 }, "progress/full");
    // A fraction of 0 is a real value and must be written, while the missing time estimate must
    // stay missing.
    expectRoundTrip(MacExportProgressPayload { kLesson, 0, {}, "queued" }, "progress/bare");
    expectRoundTrip(MacExportFailedPayload { kLesson, "Cancelled on Mac." }, "failed");
    expectRoundTrip(VideoChunkPayload { kLesson, 0, 3, Bytes { 1, 2, 3 } }, "videoChunk");
    expectRoundTrip(VideoCompletePayload { kLesson, 3, 1080 }, "videoComplete");
}

// Compares the full text, so key names, key order and number form are all fixed. A changed
// spelling fails here even if the decoder was changed along with it.
TEST(Payloads, WritesExactlyTheKeysThatArePresent)
{
    struct Case {
        const char* name;
        std::string written;
        std::string expected;
    };
    const std::string id = kLessonText;
    // Keys come out in alphabetical order and absent optionals leave no key, not even a null. A
    // whole number in a floating-point field keeps its fraction, so a point time of 1 is written
    // 1.0, while integers such as outputHeight stay plain. Empty collections and empty data are
    // still written, as {} and "". The bare request carries "cleanVoice":false although nothing in
    // the payload sets it.
    const Case cases[] = {
        { "end", encodeCompact(StrokeEndPayload { kLesson }), R"({"strokeID":")" + id + R"("})" },
        { "point without angles", encodeCompact(StrokePointPayload { kLesson, { 1, 2, 3, 0.5, {}, {} } }),
            R"({"point":{"pressure":0.5,"t":1.0,"x":2.0,"y":3.0},"strokeID":")" + id + R"("})" },
        { "sidecar empty", encodeCompact(CanvasSourceSidecar {}), "{}" },
        { "sidecar aspect only", encodeCompact(CanvasSourceSidecar { {}, 1.5 }), R"({"pageAspect":1.5})" },
        { "notice",
            encodeCompact(MacPermissionNotice {
                MacPermissionNotice::Kind::camera, MacPermissionNotice::State::granted }),
            R"({"kind":"camera","state":"granted"})" },
        { "resume info", encodeCompact(LessonResumeInfoPayload { kLesson, true, {}, {} }),
            R"({"alreadyInLibrary":true,"have":{},"lessonID":")" + id + R"("})" },
        { "title absent", encodeCompact(LessonTitlePayload { kLesson, {} }),
            R"({"lessonID":")" + id + R"("})" },
        { "empty chunk", encodeCompact(LessonChunkPayload { kLesson, "n", "p", 0, 0, {} }),
            R"({"data":"","lessonID":")" + id
                + R"(","lessonName":"n","offset":0,"path":"p","totalBytes":0})" },
        { "bare request", encodeCompact(MacExportRequestPayload { kLesson, 1080, "auto", true }),
            R"({"cleanVoice":false,"lessonID":")" + id
                + R"(","orientation":"auto","outputHeight":1080,"removePenTaps":true})" },
        { "bare progress", encodeCompact(MacExportProgressPayload { kLesson, 0.25, {}, "sending" }),
            R"({"fraction":0.25,"lessonID":")" + id + R"(","stage":"sending"})" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.written, c.expected) << c.name;
}

TEST(Payloads, HandWrittenBodiesReadWithOptionalKeysAbsentOrNull)
{
    const auto sidecar = decode<CanvasSourceSidecar>("{}");
    EXPECT_FALSE(sidecar.background);
    EXPECT_FALSE(sidecar.pageAspect);
    // A null optional key reads the same as a missing one, and the hex colour #FFFFFF equals the
    // named white background.
    EXPECT_EQ(decode<CanvasSourceSidecar>(R"({"background":{"color":{"hex":"#FFFFFF"}},"pageAspect":null})"),
        (CanvasSourceSidecar { notes_background::white, {} }));

    const auto title
        = decode<LessonTitlePayload>(R"({"lessonID":"6a1f4b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b","title":null})");
    EXPECT_EQ(title, (LessonTitlePayload { kLesson, {} }));
    // Read from lower case with a null title, the value is written back with an upper-case
    // identifier and no title key, so the text need not match what came in.
    EXPECT_EQ(encodeCompact(title), std::string(R"({"lessonID":")") + kLessonText + R"("})");

    const auto info = decode<LessonResumeInfoPayload>(std::string(R"({"lessonID":")") + kLessonText
        + R"(","alreadyInLibrary":false,"have":{"media/a.jpg":77}})");
    EXPECT_EQ(info, (LessonResumeInfoPayload { kLesson, false, { { "media/a.jpg", 77 } }, {} }));

    // The four required keys alone; "cleanVoice" is never read, whatever it holds.
    const std::string required = std::string(R"("lessonID":")") + kLessonText
        + R"(","outputHeight":1080,"orientation":"auto","removePenTaps":true)";
    // The base value for the next two reads: adding cleanVoice or null optionals must give exactly
    // this request again.
    const auto bare = decode<MacExportRequestPayload>("{" + required + "}");
    EXPECT_EQ(bare, (MacExportRequestPayload { kLesson, 1080, "auto", true }));
    EXPECT_EQ(decode<MacExportRequestPayload>("{" + required + R"(,"cleanVoice":true})"), bare);
    // A text where a boolean would be expected passes only because the key is ignored. The nulls
    // count as absent, also for the nested crop.
    EXPECT_EQ(decode<MacExportRequestPayload>(
                  "{" + required + R"(,"cleanVoice":"yes","selfieCrop":null,"aspect":null})"),
        bare);
    // The look values are not checked while reading: "Wide" keeps its capital and the negative
    // offset comes through, so users of the request have to cope with both. The integer zoom of 2
    // reads into a floating-point field.
    const auto look = decode<MacExportRequestPayload>("{" + required
        + R"(,"aspect":"Wide","selfieCrop":{"zoom":2,"cx":0.25,"cy":0.75},"resumeOffset":-5})");
    EXPECT_EQ(look.aspect, "Wide");
    EXPECT_EQ(look.selfieCrop, (SelfieCrop { 2, 0.25, 0.75 }));
    EXPECT_EQ(look.resumeOffset, -5);

    // Here too an integer, 1, is accepted where a fraction is stored.
    const auto progress = decode<MacExportProgressPayload>(std::string(R"({"lessonID":")") + kLessonText
        + R"(","fraction":1,"stage":"polishing","etaSeconds":null})");
    EXPECT_EQ(progress, (MacExportProgressPayload { kLesson, 1.0, {}, "polishing" }));

    // Extra keys of a newer sender are ignored; identifiers read in either case.
    EXPECT_EQ(
        decode<StrokePointPayload>(
            R"({"strokeID":"6a1f4b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b","sourceID":"x","point":{"t":2,"x":1,"y":1,"pressure":1}})"),
        (StrokePointPayload { kLesson, { 2, 1, 1, 1, {}, {} } }));
    // The unknown "reason" key is skipped without affecting the action.
    EXPECT_EQ(decode<MacExportControlPayload>(
                  std::string(R"({"lessonID":")") + kLessonText + R"(","action":"cancel","reason":"tired"})"),
        (MacExportControlPayload { kLesson, MacExportControlPayload::Action::cancel }));
    EXPECT_EQ(decode<ChapterMarkerPayload>(R"({"title":"","t":3})"), (ChapterMarkerPayload { "", 3.0 }));
    // An empty text is valid Base64 and gives empty bytes, not an error.
    EXPECT_EQ(decode<StrokePKPayload>(std::string(R"({"strokeID":")") + kLessonText + R"(","pkDrawing":""})")
                  .pkDrawing,
        Bytes {});
    EXPECT_EQ(decode<SourceOrderPayload>(R"({"sourceIDs":[]})").sourceIDs.size(), 0u);
}

// One broken member makes the whole decode throw; no partly filled payload comes back.
TEST(Payloads, BodiesThatBreakTheRulesAreRefusedWhole)
{
    struct Case {
        const char* name;
        // Held as a function so that the decode runs inside the assertion below, not while the
        // table is being built.
        std::function<void()> read;
    };
    // Carries its own quotation marks, so it can be joined into a body as a complete JSON string.
    const std::string id = std::string("\"") + kLessonText + "\"";
    // Builds a begin body that is correct apart from what the arguments change: the role, the pane
    // or a missing pointer flag.
    const auto begin = [&](const std::string& role, const std::string& pane, bool withPointerFlag) {
        return std::string("{") + (withPointerFlag ? R"("isPointer":false,)" : "") + R"("strokeID":)" + id
            + R"(,"sourceID":)" + id + R"(,"colourRole":")" + role + R"(","pane":)" + pane
            + R"(,"style":{"penID":"p","width":1,"opacity":1}})";
    };
    // The control: the well-formed body reads, so each case below fails for its own reason.
    EXPECT_NO_THROW(decode<StrokeBeginPayload>(begin("pose", R"({"photo":{}})", true)));
    // Each body departs from a valid one in a single way. The Base64 text "abc" fails on its
    // length, three characters where groups of four are needed, and the enumeration texts fail on
    // capitals or a stray space.
    const Case cases[] = {
        { "begin without isPointer",
            [&] { decode<StrokeBeginPayload>(begin("pose", R"({"photo":{}})", false)); } },
        { "begin with unknown role",
            [&] { decode<StrokeBeginPayload>(begin("highlight", R"({"photo":{}})", true)); } },
        { "begin with two panes",
            [&] {
                // A pane names exactly one kind. With both keys present the reader must refuse,
                // not pick one.
                decode<StrokeBeginPayload>(
                    begin("pose", R"({"photo":{},"note":{"pageID":)" + id + "}}", true));
            } },
        { "role in other capitals",
            [&] { decode<ToolChangePayload>(R"({"colourRole":"Pose","tool":"pen"})"); } },
        { "point time as text",
            [&] {
                // The text "1" is not converted into a number, even though its content is numeric.
                decode<StrokePointPayload>(
                    R"({"strokeID":)" + id + R"(,"point":{"t":"1","x":1,"y":1,"pressure":1}})");
            } },
        { "pk drawing not Base64",
            [&] { decode<StrokePKPayload>(R"({"strokeID":)" + id + R"(,"pkDrawing":"abc"})"); } },
        { "chapter t null", [&] { decode<ChapterMarkerPayload>(R"({"title":"a","t":null})"); } },
        { "order with a bad id",
            [&] { decode<SourceOrderPayload>(R"({"sourceIDs":[)" + id + R"(,"nope"]})"); } },
        { "upload offset as text",
            [&] {
                decode<PhotoUploadPayload>(
                    R"({"sourceID":)" + id + R"(,"fileName":"a","offset":"0","totalBytes":1,"data":""})");
            } },
        { "sidecar with bad background",
            [&] { decode<CanvasSourceSidecar>(R"({"background":{"colour":{}}})"); } },
        { "notice without state", [&] { decode<MacPermissionNotice>(R"({"kind":"mic"})"); } },
        { "notice state with a space",
            [&] { decode<MacPermissionNotice>(R"({"kind":"mic","state":" granted"})"); } },
        { "action in capitals",
            [&] { decode<MacExportControlPayload>(R"({"lessonID":)" + id + R"(,"action":"PAUSE"})"); } },
        { "resume info without have",
            [&] {
                // An empty map is allowed for "have", but leaving out the key is not, so a
                // receiver that holds nothing has to say so.
                decode<LessonResumeInfoPayload>(R"({"lessonID":)" + id + R"(,"alreadyInLibrary":false})");
            } },
        { "have with a fraction",
            [&] {
                // Whole numbers may fill floating-point fields, but not the reverse: 1.5 is
                // refused and not rounded to a byte count.
                decode<LessonResumeInfoPayload>(
                    R"({"lessonID":)" + id + R"(,"alreadyInLibrary":false,"have":{"a":1.5}})");
            } },
        { "file size as text",
            [&] {
                decode<LessonResumeQueryPayload>(
                    R"({"lessonID":)" + id + R"(,"files":[{"path":"a","bytes":"1"}]})");
            } },
        { "request without removePenTaps",
            [&] {
                // No default is assumed for a missing required key.
                decode<MacExportRequestPayload>(
                    R"({"lessonID":)" + id + R"(,"outputHeight":1080,"orientation":"auto"})");
            } },
        { "request with a bad crop",
            [&] {
                // The crop as a whole is optional, yet once present it needs all its parts. A crop
                // with only a zoom spoils the request and is not dropped quietly.
                decode<MacExportRequestPayload>(R"({"lessonID":)" + id
                    + R"(,"outputHeight":1080,"orientation":"auto","removePenTaps":true,"selfieCrop":{"zoom":1}})");
            } },
        { "video chunk offset beyond 64 bits",
            [&] {
                // The number is 2 to the power 64, one more than even an unsigned 64-bit integer
                // holds, so it must be refused instead of wrapping round to 0.
                decode<VideoChunkPayload>(
                    R"({"lessonID":)" + id + R"(,"offset":18446744073709551616,"totalBytes":1,"data":""})");
            } },
        { "not JSON", [&] { decode<VideoCompletePayload>(R"({"lessonID":)" + id); } },
    };
    // Syntax errors, wrong types, bad identifiers and bad Base64 must all arrive as JsonError, so
    // a caller needs to catch only one type.
    for (const auto& c : cases)
        EXPECT_THROW(c.read(), json::JsonError) << c.name;
}

TEST(Payloads, EnumerationTextsAreExact)
{
    using Kind = MacPermissionNotice::Kind;
    using State = MacPermissionNotice::State;
    using Action = MacExportControlPayload::Action;
    // Comparing with a whole array fixes the number of cases and their order, so a new enumerator
    // makes this fail until the test is extended.
    EXPECT_EQ(json::allCases<Kind>(), (std::array { Kind::mic, Kind::camera }));
    EXPECT_EQ(json::allCases<State>(), (std::array { State::waiting, State::denied, State::granted }));
    // Runs through 2 kinds times 3 states, six notices in all.
    for (const Kind kind : json::allCases<Kind>())
        for (const State state : json::allCases<State>()) {
            const MacPermissionNotice notice { kind, state };
            const std::string text = encodeCompact(notice);
            // Built from rawValue, so this proves that the encoder uses that mapping; the literal
            // notice in the exact-key test fixes the words for one pair.
            EXPECT_EQ(text,
                "{\"kind\":\"" + std::string(json::rawValue(kind)) + "\",\"state\":\""
                    + std::string(json::rawValue(state)) + "\"}");
            EXPECT_EQ(decode<MacPermissionNotice>(text), notice);
        }
    const std::pair<Action, const char*> actions[]
        = { { Action::pause, "pause" }, { Action::resume, "resume" }, { Action::cancel, "cancel" } };
    // Checks the mapping both ways against literal words, since a wrong word used consistently
    // would still survive a round trip.
    for (const auto& [action, text] : actions) {
        EXPECT_EQ(json::rawValue(action), text);
        EXPECT_EQ(json::enumFromRaw<Action>(text), action);
    }
    // Matching is exact, with no trimming and no folding of case. An unknown text gives an empty
    // optional here; it becomes an error only when a payload is decoded.
    for (const char* notAState : { "Granted", "granted ", "", "allowed" })
        EXPECT_EQ(json::enumFromRaw<State>(notAState), std::nullopt) << notAState;
}

TEST(Payloads, NonFiniteProgressIsSentSanitisedNotDropped)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The first three fields go in and the last three are what the receiver must read.
    struct Case {
        double fraction;
        std::optional<double> eta;
        std::optional<double> fps;
        double fractionSent;
        std::optional<double> etaSent;
        std::optional<double> fpsSent;
    };
    // The required fraction is forced into a number: NaN and minus infinity become 0, plus
    // infinity becomes 1. An optional value that is not finite is left out instead, while finite
    // neighbours such as 3.0 and 24.0 pass unchanged.
    const Case cases[] = {
        { std::nan(""), inf, std::nan(""), 0, {}, {} },
        { inf, 3.0, -inf, 1, 3.0, {} },
        { -inf, {}, 24.0, 0, {}, 24.0 },
        { 0.4, -inf, {}, 0.4, {}, {} },
    };
    for (const auto& c : cases) {
        const MacExportProgressPayload report { kLesson, c.fraction, c.eta, "rendering", 1, c.fps, {}, {} };
        std::string text;
        // JSON has no form for NaN or infinity, so unless they are replaced before writing, the
        // whole report would be lost over one bad number.
        ASSERT_NO_THROW(text = encodeCompact(report)) << c.fraction;
        const auto sent = decode<MacExportProgressPayload>(text);
        EXPECT_EQ(sent.fraction, c.fractionSent) << text;
        EXPECT_EQ(sent.etaSeconds, c.etaSent) << text;
        EXPECT_EQ(sent.framesPerSecond, c.fpsSent) << text;
        // The remaining fields must arrive untouched by the clean-up.
        EXPECT_EQ(sent.queueAhead, 1) << text;
    }
}

TEST(Payloads, PhotoUploadChunkRules)
{
    const std::int64_t max = PhotoUploadPayload::maxChunkBytes;
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t offset;
        std::int64_t totalBytes;
        std::int64_t size;
        bool accepted;
    };
    // A chunk is acceptable when its offset is not negative, its size lies between 1 and the
    // maximum, and it ends within the total. Near the 64-bit limit the end must be compared
    // without adding: huge - (huge - 1) leaves room for 1 byte, so a size of 1 passes and a size
    // of 2 fails.
    const Case cases[] = {
        { 0, max, max, true }, // a whole 1 MiB chunk that ends exactly at the end
        { 0, max + 1, max + 1, false }, // one byte too many for a chunk
        { 10, 11, 1, true },
        { 10, 11, 2, false }, // reaches past the file
        { -1, 10, 1, false },
        { 0, 0, 1, false },
        { 5, 10, 0, false }, // empty data
        { 11, 10, 1, false },
        { huge - 1, huge, 2, false }, // offset + size would overflow
        { huge - 1, huge, 1, true },
    };
    for (const auto& c : cases) {
        const PhotoUploadPayload chunk { kSource, "a.jpg", c.offset, c.totalBytes,
            Bytes(static_cast<std::size_t>(c.size), 7) };
        EXPECT_EQ(chunk.isAcceptableChunk(), c.accepted) << c.offset << " " << c.totalBytes << " " << c.size;
    }
    // The part before "-canvas.json" is free, but a name that merely contains "canvas.json" and
    // goes on with another extension is not a sidecar.
    EXPECT_TRUE(isCanvasSidecarFileName("3F-canvas.json"));
    EXPECT_FALSE(isCanvasSidecarFileName("canvas.json.jpg"));
}

} // namespace
} // namespace glyphory

namespace glyphory {
namespace {

// Deduces the type, so each call uses that payload's own std::hash specialisation.
template<class T> std::size_t hashOf(const T& v)
{
    return std::hash<T> {}(v);
}

// Unordered containers need equal values to hash alike. 0.0 == -0.0 holds although their bits
// differ, so hashing the raw bits of a double would break lookups.
TEST(Payloads, EqualRecordsHashAlikeAndFieldsTakePart)
{
    // Equal values, including +0 and -0, hash alike.
    EXPECT_EQ(hashOf(ChapterMarkerPayload { "a", 0.0 }), hashOf(ChapterMarkerPayload { "a", -0.0 }));
    const StrokeBeginPayload begin { kLesson, kSource, ColourRole::pose, false, NotePane { kPage },
        { "pen", 1, 1, {} } };
    // A copy holds its own string storage, so the hash has to come from the content and not from
    // addresses.
    EXPECT_EQ(hashOf(begin), hashOf(StrokeBeginPayload(begin)));

    // Each change below makes an unequal value; a set keeps all of them apart.
    MacExportRequestPayload request { kLesson, 1080, "auto", true };
    std::unordered_set<MacExportRequestPayload> requests { request };
    request.selfieMirrored = false; // absent and false differ
    requests.insert(request);
    // A crop holding default values is still present, and so differs from no crop.
    request.selfieCrop = SelfieCrop {};
    requests.insert(request);
    // Likewise an offset of 0 is not the same as no offset.
    request.resumeOffset = 0;
    requests.insert(request);
    requests.insert(request);
    // The start value and three changes make four; the repeated insert above adds nothing.
    EXPECT_EQ(requests.size(), 4u);

    std::unordered_set<StrokeBeginPayload> begins { begin };
    StrokeBeginPayload onPhoto = begin;
    // Only the kind of pane changes, so equality has to look at which alternative is held.
    onPhoto.pane = PhotoPane {};
    begins.insert(onPhoto);
    begins.insert(begin);
    EXPECT_EQ(begins.size(), 2u);

    // Unequal values may in general share a hash, so these checks go beyond what a container
    // needs. They show for fixed values that a byte count inside the map, the order of a list and
    // a nested background colour all feed the hash.
    EXPECT_NE(hashOf(LessonResumeInfoPayload { kLesson, false, { { "a", 1 } }, {} }),
        hashOf(LessonResumeInfoPayload { kLesson, false, { { "a", 2 } }, {} }));
    EXPECT_NE(hashOf(SourceOrderPayload { { kSource, kLesson } }),
        hashOf(SourceOrderPayload { { kLesson, kSource } }));
    EXPECT_NE(hashOf(CanvasSourceSidecar { notes_background::white, {} }),
        hashOf(CanvasSourceSidecar { notes_background::black, {} }));
}

} // namespace
} // namespace glyphory
