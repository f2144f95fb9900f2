/*
 * Checks a length-prefixed binary frame format and the decoder that turns a byte stream back into
 * messages. Most input frames are packed by hand, so a mistake shared by encoder and decoder
 * cannot cancel itself out. Bytes go in through `append`, or are copied into the span from
 * `bodyRoom` and reported with `bodyReceived`, and both ways must give equal messages. The failure
 * cases hold the decoder to one rule: a call that throws yields no messages, leaves nothing
 * buffered, and the same decoder can then start on a new stream.
 */
#include "core/wire/FrameCodec.h"
#include "core/wire/ReceiveBuffers.h"

#include <QLoggingCategory>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace glyphory {
namespace {

// Packs a frame by hand, independently of the encoder: every field big-endian.
Bytes packFrame(std::uint32_t length, std::uint8_t version, std::uint8_t code, std::uint64_t seq,
    std::uint64_t tBits, const Bytes& payload)
{
    // `length` is written as given and never compared with the payload, so a test can announce 30
    // bytes and supply an empty body.
    Bytes out;
    // The cast keeps the low eight bits of each shift, highest byte first: 1018 (0x3FA) goes out
    // as 00 00 03 FA.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.push_back(version);
    out.push_back(code);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(seq >> shift));
    // The time comes in as raw bits because a signalling NaN passed around as a double may be
    // turned into a quiet one on the way.
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(tBits >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes packFrame(std::uint8_t code, std::uint64_t seq, double t, const Bytes& payload)
{
    // The length leaves out its own four bytes: 18 is version 1 + code 1 + seq 8 + time 8. A
    // payload of "hi" gives length 20 and a frame of 24 bytes.
    return packFrame(static_cast<std::uint32_t>(18 + payload.size()), 1, code, seq,
        std::bit_cast<std::uint64_t>(t), payload);
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Feeds a stream as the socket's reader does, at most `read` bytes a call: straight into the
// body's room when the decoder offers one, appended otherwise.
std::vector<LinkMessage> feedInReads(FrameDecoder& decoder, const Bytes& stream, std::size_t read)
{
    std::vector<LinkMessage> got;
    std::size_t at = 0;
    // `read` must be at least 1; with 0 nothing would be consumed and the loop would not end.
    while (at < stream.size()) {
        // Asked again on every pass, since each call into the decoder can open, shrink or close
        // the room.
        const auto room = decoder.bodyRoom();
        // With room on offer, its size caps the copy so that the memcpy stays inside the span and
        // the next frame's bytes wait for a later pass. Without room, the third term just repeats
        // `read` and changes nothing.
        const std::size_t n = std::min({ read, stream.size() - at, room.empty() ? read : room.size() });
        std::vector<LinkMessage> out;
        if (room.empty()) {
            out = decoder.append(std::span<const std::uint8_t>(stream.data() + at, n));
        } else {
            // The bytes must be in place before `bodyReceived`, which is told only their number
            // and may finish the frame, and so hand out the body, in that same call.
            std::memcpy(room.data(), stream.data() + at, n);
            out = decoder.bodyReceived(n);
        }
        at += n;
        for (auto& m : out)
            got.push_back(std::move(m));
    }
    return got;
}

FrameCodecError decodeError(FrameDecoder& decoder, const Bytes& bytes)
{
    try {
        const auto messages = decoder.append(bytes);
        // This records a failure without leaving the function, so control falls through to the
        // placeholder error at the end. The caller's comparison then normally fails as well.
        ADD_FAILURE() << "no error; " << messages.size() << " messages";
    } catch (const FrameCodecError& e) {
        return e;
    }
    return FrameCodecError(FrameCodecError::Kind::unknownType, 0);
}

TEST(FrameCodec, HandPackedFramesDecodeAndEncodeByteForByte)
{
    // Written out byte by byte rather than with `packFrame`, so this one case also stands apart
    // from the helper the other tests rely on.
    const Bytes frame = {
        0x00,
        0x00,
        0x00,
        0x14, // length 20
        0x01, // version
        0x0A, // strokeBegin
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        0x01,
        0x02, // seq 258
        0x3F,
        0xF8,
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        0x00, // 1.5
        'h',
        'i',
    };
    FrameDecoder decoder;
    const auto messages = decoder.append(frame);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], (LinkMessage { 258, MessageType::strokeBegin, 1.5, text("hi") }));
    EXPECT_EQ(FrameCodec::encode(messages[0]), frame);
    EXPECT_EQ(decoder.bufferedBytes(), 0u);
}

TEST(FrameCodec, RoundTripKeepsEveryKindAndTheExactTimeBits)
{
    // Values that a conversion through text or a narrower type would damage: a negative zero, both
    // ends of the finite range, the smallest subnormal and a fraction with no exact binary form.
    const std::uint64_t timeBits[] = {
        std::bit_cast<std::uint64_t>(-0.0),
        std::bit_cast<std::uint64_t>(std::numeric_limits<double>::max()),
        std::bit_cast<std::uint64_t>(std::numeric_limits<double>::lowest()),
        std::bit_cast<std::uint64_t>(std::numeric_limits<double>::denorm_min()),
        std::bit_cast<std::uint64_t>(123456.789),
    };
    Bytes large(100 * 1024);
    // 31 is odd, so the pattern runs through all 256 byte values before it repeats, and a body
    // shifted by a few bytes does not compare equal.
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<std::uint8_t>(i * 31 + 7);

    std::uint64_t seq = 0;
    for (const MessageType type : allMessageTypes) {
        // `unknown` stands for many wire codes, not one, so it has its own test, which starts from
        // packed frames.
        if (type == MessageType::unknown)
            continue;
        for (const std::uint64_t bits : timeBits) {
            // Each kind once with a large body, otherwise empty ones.
            LinkMessage message { seq, type, std::bit_cast<double>(bits),
                bits == timeBits[0] ? large : Bytes {} };
            seq = seq * 3 + 0x0123456789ABCDEFull; // wander over the whole 64-bit range
            const Bytes frame = FrameCodec::encode(message);
            // 22 is the four-byte length field plus the 18 fixed bytes it counts.
            ASSERT_EQ(frame.size(), 22 + message.payload.size());
            FrameDecoder decoder;
            const auto back = decoder.append(frame);
            ASSERT_EQ(back.size(), 1u);
            EXPECT_EQ(back[0].seq, message.seq);
            EXPECT_EQ(back[0].type, type);
            // Compared as bits because -0.0 == 0.0 holds for doubles and would hide a lost sign.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(back[0].tSender), bits) << messageTypeName(type);
            EXPECT_EQ(back[0].payload, message.payload);
        }
    }
}

TEST(FrameCodec, StreamsSplitAnywhereDecodeTheSame)
{
    // Code 58 is one the decoder does not know, yet its frame still comes out as a message and
    // keeps its place, hence five results.
    const Bytes stream = concat({
        packFrame(10, 1, 1.0, text("first")),
        packFrame(11, 2, 2.0, {}),
        packFrame(58, 3, 3.0, text("from a newer tablet")),
        packFrame(43, 4, 4.0, Bytes(3000, 0x5A)),
        packFrame(21, 0, 5.0, Bytes { 0, 0, 0, 0, 0, 0, 0, 4 }),
    });
    FrameDecoder whole;
    const auto expected = whole.append(stream);
    ASSERT_EQ(expected.size(), 5u);
    EXPECT_EQ(expected[0].payload, text("first"));
    EXPECT_EQ(expected[3].payload.size(), 3000u);

    // 3 and 4 fall around the end of the length field, and 21, 22 and 23 around the end of the
    // 22-byte header. The stream is 27 + 22 + 41 + 3022 + 30 = 3142 bytes, so 4096 delivers it in
    // one call.
    for (const std::size_t chunk : { 1, 2, 3, 4, 5, 7, 21, 22, 23, 64, 1000, 4096 }) {
        FrameDecoder decoder;
        std::vector<LinkMessage> got;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            const std::size_t n = std::min(chunk, stream.size() - at);
            for (auto& m : decoder.append(std::span<const std::uint8_t>(stream.data() + at, n)))
                got.push_back(std::move(m));
        }
        EXPECT_EQ(got, expected) << "chunks of " << chunk;
        EXPECT_EQ(decoder.bufferedBytes(), 0u);
    }

    // A frame yields nothing until its last byte arrives.
    const Bytes one = packFrame(12, 9, 0.5, text("end"));
    // Stops one byte short, so the frame's last byte is left for the final check.
    FrameDecoder decoder;
    for (std::size_t i = 0; i + 1 < one.size(); ++i)
        EXPECT_TRUE(decoder.append(Bytes { one[i] }).empty()) << i;
    EXPECT_EQ(decoder.append(Bytes { one.back() }).size(), 1u);
}

// A reader that receives a big body straight into the decoder's room, in reads of any size,
// mixed with ordinary appends for what lies around it, gets what append alone gives.
TEST(FrameCodec, BodiesReceivedIntoTheirRoomDecodeTheSame)
{
    Bytes body(5000);
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes stream = concat({ packFrame(43, 1, 1.0, body), packFrame(10, 2, 2.0, text("next")),
        packFrame(43, 3, 3.0, Bytes(3, 9)) });
    const auto expected = FrameDecoder().append(stream);
    ASSERT_EQ(expected.size(), 3u);

    // Reads of 1 enter the body exactly at its first byte, while 13, 64 and 4096 overshoot the
    // header and append the body's start. 100,000 exceeds the 5073-byte stream, so everything goes
    // through `append`.
    for (const std::size_t read : { 1, 13, 64, 4096, 100'000 }) {
        FrameDecoder decoder;
        EXPECT_EQ(feedInReads(decoder, stream, read), expected) << "reads of " << read;
        EXPECT_EQ(decoder.bufferedBytes(), 0u);
        // A room left open here would make a reader write the next frame's header into a body that
        // is already finished.
        EXPECT_TRUE(decoder.bodyRoom().empty());
    }

    // No room before the header is whole; a frame checked at its end fails there too, and the
    // decoder starts clean.
    const Bytes bad = packFrame(1018, 2, 10, 7, 0, Bytes(1000, 1));
    // The frame carries version 2, which is known from its fifth byte on, but the decoder still
    // offers room for the body and throws only once all 1000 bytes are reported.
    FrameDecoder decoder;
    EXPECT_TRUE(decoder.append(Bytes(bad.begin(), bad.begin() + 21)).empty());
    EXPECT_TRUE(decoder.bodyRoom().empty());
    EXPECT_TRUE(decoder.append(Bytes { bad[21] }).empty());
    ASSERT_EQ(decoder.bodyRoom().size(), 1000u);
    // Nothing was copied into the room; the count alone completes the frame, and its version is
    // refused whatever the body holds.
    EXPECT_THROW(decoder.bodyReceived(1000), FrameCodecError);
    EXPECT_EQ(decoder.bufferedBytes(), 0u);
    EXPECT_EQ(decoder.append(packFrame(10, 1, 1.0, text("ok"))).size(), 1u);
}

// A large body is received into memory a reader handed back, not fresh memory, and decodes the
// same; small bodies, and buffers that are too small or too many, stay out of it.
TEST(FrameCodec, LargeBodiesAreReceivedIntoHandedBackMemory)
{
    auto buffers = std::make_shared<ReceiveBuffers>();
    Bytes big(ReceiveBuffers::minBytes * 3);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 13 + i / 251);
    const Bytes stream = concat(
        { packFrame(43, 1, 1.0, big), packFrame(10, 2, 2.0, text("small")), packFrame(43, 3, 3.0, big) });

    // 28 bytes longer than the body it will receive, so the message comparison below also fails if
    // the old length or any 0xEE byte survives.
    Bytes handedBack(big.size() + 28, 0xEE); // a payload a reader is done with: stale bytes
    // Moving a vector hands over its heap block, so this address still identifies the memory after
    // `giveBack`.
    const std::uint8_t* const reused = handedBack.data();
    buffers->giveBack(std::move(handedBack));
    buffers->giveBack(Bytes(ReceiveBuffers::minBytes - 1)); // too small to keep

    FrameDecoder decoder;
    decoder.setBodyBuffers(buffers);
    const std::vector<LinkMessage> got = feedInReads(decoder, stream, 4096);
    ASSERT_EQ(got, FrameDecoder().append(stream));
    EXPECT_EQ(got[0].payload.data(), reused) << "the first large body went into the handed-back memory";
    // `got` still owns the first body, so its address cannot turn up again by chance in a new
    // allocation.
    EXPECT_NE(got[2].payload.data(), reused) << "nothing was left for the second: fresh memory";

    // What is kept: buffers that hold a body without growing, at most maxKept of them.
    ReceiveBuffers kept;
    Bytes tight(ReceiveBuffers::minBytes);
    const std::uint8_t* const tightAt = tight.data();
    kept.giveBack(std::move(tight));
    // The refused request must leave the small buffer in the pool, because the next line expects
    // to get that very one.
    EXPECT_NE(kept.take(ReceiveBuffers::minBytes * 2).data(), tightAt) << "too small for that body";
    EXPECT_EQ(kept.take(ReceiveBuffers::minBytes).data(), tightAt);
    // Each handed back marked; a kept one comes back with its mark, a fresh one zeroed.
    for (std::uint8_t mark = 1; mark <= ReceiveBuffers::maxKept + 1; ++mark)
        kept.giveBack(Bytes(ReceiveBuffers::minBytes, mark));
    std::vector<std::uint8_t> marks;
    // One take more than the pool can hold: four return marked buffers and the fifth must be new
    // memory, which reads as 0.
    for (std::size_t i = 0; i <= ReceiveBuffers::maxKept; ++i)
        marks.push_back(kept.take(ReceiveBuffers::minBytes).front());
    // Sorted because the order in which kept buffers come back is not part of what is tested.
    std::sort(marks.begin(), marks.end());
    EXPECT_EQ(marks, (std::vector<std::uint8_t> { 0, 1, 2, 3, 4 })) << "four kept, the fifth dropped";
}

TEST(FrameCodec, LengthFieldIsJudgedAsSoonAsItIsComplete)
{
    using Kind = FrameCodecError::Kind;
    struct Case {
        std::uint32_t length;
        Kind kind;
    };
    // The nearest refused values on each side: 17 is one below the 18 fixed bytes, and 8,388,605
    // plus the length field is one byte above the 8,388,608-byte maximum.
    const Case bad[] = { { 0, Kind::malformedLength }, { 17, Kind::malformedLength },
        { 8'388'605, Kind::oversize }, { 0xFFFFFFFF, Kind::oversize } };
    for (const auto& c : bad) {
        const Bytes header
            = { static_cast<std::uint8_t>(c.length >> 24), static_cast<std::uint8_t>(c.length >> 16),
                  static_cast<std::uint8_t>(c.length >> 8), static_cast<std::uint8_t>(c.length) };
        // All four bytes at once, and split so the last byte completes a buffered prefix.
        FrameDecoder whole;
        EXPECT_EQ(decodeError(whole, header), FrameCodecError(c.kind, c.length)) << c.length;
        FrameDecoder split;
        EXPECT_TRUE(split.append(Bytes(header.begin(), header.begin() + 3)).empty());
        EXPECT_EQ(decodeError(split, Bytes { header[3] }), FrameCodecError(c.kind, c.length)) << c.length;
        EXPECT_EQ(split.bufferedBytes(), 0u);
    }

    FrameDecoder decoder;
    // Three zero bytes could still begin an acceptable length, so they are held and nothing is
    // judged yet.
    EXPECT_TRUE(decoder.append(Bytes { 0, 0, 0 }).empty());
    EXPECT_EQ(decoder.bufferedBytes(), 3u);

    // Length 18 with no body is the smallest frame that is accepted.
    const auto empty = FrameDecoder().append(packFrame(2, 0, 0, {}));
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty[0].payload.empty());

    // The other accepted end: 4 + 8,388,604 bytes is exactly the maximum, which leaves 8,388,586
    // for the payload.
    const Bytes largest = packFrame(62, 5, 1.0, Bytes(8'388'604 - 18, 0xA5));
    ASSERT_EQ(largest.size(), FrameCodec::maxFrameBytes);
    const auto big = FrameDecoder().append(largest);
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big[0].payload.size(), 8'388'586u);
}

TEST(FrameCodec, VersionIsCheckedOnceTheFrameIsComplete)
{
    const Bytes frame = packFrame(20, 2, 10, 7, 0, Bytes { 1, 2 });
    FrameDecoder decoder;
    // Ten bytes already include the version at index 4, yet nothing is thrown until the rest
    // arrives.
    EXPECT_TRUE(decoder.append(Bytes(frame.begin(), frame.begin() + 10)).empty());
    EXPECT_EQ(decodeError(decoder, Bytes(frame.begin() + 10, frame.end())),
        FrameCodecError(FrameCodecError::Kind::badVersion, 2));
}

TEST(FrameCodec, FailureDropsTheWholeCallAndLeavesTheDecoderReusable)
{
    const Bytes good = packFrame(10, 1, 1.0, text("ok"));
    const Bytes malformed = { 0, 0, 0, 5, 1, 10, 0, 0, 0 };
    FrameDecoder decoder;
    // The good frame is complete and comes first, but the exception replaces the return value, so
    // its message is lost with the rest of the call.
    EXPECT_EQ(
        decodeError(decoder, concat({ good, malformed })).kind(), FrameCodecError::Kind::malformedLength);
    EXPECT_EQ(decoder.bufferedBytes(), 0u);

    // A partial frame buffered before the failure is gone too: the next stream starts clean.
    EXPECT_TRUE(decoder.append(Bytes(good.begin(), good.begin() + 8)).empty());
    // Eight bytes of a 24-byte frame are waiting, so the first 16 of these 22 bytes complete it.
    // The six left over are zeros, and the first four of them read as length 0, which is what
    // throws; the version 9 is never read as a version.
    EXPECT_THROW(decoder.append(packFrame(30, 9, 10, 1, 0, {})), FrameCodecError);
    const auto fresh = decoder.append(good);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].payload, text("ok"));
}

TEST(FrameCodec, SendTimesThatAreNoNumberAreRefusedLikeABadLength)
{
    // tSender travels outside a sealed body's tag: anyone on the path can rewrite it.
    const std::uint64_t timeBits[] = {
        0x7FF8000000000001ull, // a quiet NaN with a payload
        0xFFF4000000000000ull, // a signalling NaN, negative
        std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity()),
        std::bit_cast<std::uint64_t>(-std::numeric_limits<double>::infinity()),
    };
    const Bytes good = packFrame(10, 1, 1.0, text("ok"));
    for (const std::uint64_t bits : timeBits) {
        const Bytes bad = packFrame(20, 1, 2, 7, bits, Bytes { 1, 2 });
        FrameDecoder decoder;
        // The error's value is the upper half of the time bits, which holds the sign, the exponent
        // and the top of the fraction.
        EXPECT_EQ(decodeError(decoder, concat({ good, bad })),
            FrameCodecError(FrameCodecError::Kind::nonFiniteTime, std::uint32_t(bits >> 32)))
            << std::hex << bits;
        EXPECT_EQ(decoder.bufferedBytes(), 0u);
        // Split anywhere, the same.
        FrameDecoder split;
        // The time field starts at index 14, so this cut leaves one of its bytes in the first
        // piece and seven in the second.
        EXPECT_TRUE(split.append(Bytes(bad.begin(), bad.begin() + 15)).empty());
        EXPECT_THROW(split.append(Bytes(bad.begin() + 15, bad.end())), FrameCodecError);
    }
    EXPECT_EQ(FrameCodecError(FrameCodecError::Kind::nonFiniteTime, 0x7FF00000).text(),
        "nonFiniteTime(2146435072)");
}

TEST(FrameCodec, ASmallerLimitRefusesBiggerFramesBeforeTheirBytesArrive)
{
    FrameDecoder decoder(16 * 1024);
    // 16,362 payload bytes plus the 22 before them make a frame of exactly 16,384, which the limit
    // still admits.
    const Bytes fits = packFrame(2, 0, 1.0, Bytes(16 * 1024 - 22, 7));
    ASSERT_EQ(decoder.append(fits).size(), 1u);
    const Bytes header = { 0x00, 0x00, 0x40, 0x01 }; // one byte over: 16,385 after the field
    EXPECT_EQ(decodeError(decoder, header), FrameCodecError(FrameCodecError::Kind::oversize, 16'385));
    EXPECT_EQ(decoder.bufferedBytes(), 0u);
    // Raised once the connection has proven itself.
    decoder.setMaxFrameBytes(FrameCodec::maxFrameBytes);
    EXPECT_EQ(decoder.maxFrameBytes(), FrameCodec::maxFrameBytes);
    // The very header refused above is now simply buffered, waiting for its body.
    EXPECT_TRUE(decoder.append(header).empty());
}

TEST(FrameCodec, ErrorsReadAsTheirCaseAndValue)
{
    const FrameCodecError oversize(FrameCodecError::Kind::oversize, 9'000'000);
    EXPECT_EQ(oversize.text(), "oversize(9000000)");
    EXPECT_EQ(FrameCodecError(FrameCodecError::Kind::badVersion, 2).text(), "badVersion(2)");
    EXPECT_EQ(FrameCodecError(FrameCodecError::Kind::malformedLength, 17).text(), "malformedLength(17)");
    EXPECT_NE(oversize, FrameCodecError(FrameCodecError::Kind::oversize, 9'000'001));
    EXPECT_NE(std::string(oversize.what()).find("9000000"), std::string::npos);
}

// Collects the link category's log lines while an instance lives. Qt's message handler is a plain
// function with no user pointer, so the lines are static and a new instance clears those of the
// one before; use one at a time. Messages of other categories are dropped meanwhile, not passed on
// to the previous handler.
struct LogCapture {
    static inline std::vector<std::string> lines;
    static void handler(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        // The category can be null, and strcmp must not be given a null pointer.
        if (context.category && std::strcmp(context.category, "app.glyphory.studio.Link") == 0)
            lines.push_back(message.toStdString());
    }
    LogCapture() { lines.clear(), previous = qInstallMessageHandler(handler); }
    ~LogCapture() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

TEST(FrameCodec, UnknownKindsKeepTheirCodeAndBody)
{
    for (const std::uint8_t code : { 0, 4, 58, 200 }) {
        const Bytes frame = packFrame(code, 77, 3.25, text("sealed body"));
        // Constructed before decoding so that the handler is in place when the line is logged, and
        // destroyed at the end of each pass, so every code starts with an empty list.
        LogCapture log;
        const auto messages = FrameDecoder().append(frame);
        ASSERT_EQ(messages.size(), 1u);
        const LinkMessage& m = messages[0];
        EXPECT_EQ(m.type, MessageType::unknown);
        EXPECT_EQ(m.wireType(), code);
        EXPECT_EQ(m.seq, 77u);
        EXPECT_EQ(m.tSender, 3.25);
        EXPECT_EQ(m.payload, text("sealed body"));
        // Works only because the message keeps the original code beside `MessageType::unknown`, so
        // an unknown frame can be passed on unchanged.
        EXPECT_EQ(FrameCodec::encode(m), frame);
        // Exact equality also demands that the line appears once and that encoding logs nothing in
        // this category.
        EXPECT_EQ(
            log.lines, std::vector<std::string> { "Skipping unknown frame type " + std::to_string(code) });
    }
}

TEST(FrameCodec, GarbageNeverCrashes)
{
    // Random streams, some starting with a plausible header, fed in random pieces.
    std::mt19937 random(20261216);
    // Random codes are often unknown and would each log a line. The rule applies to the whole
    // process and is replaced after the loop, which uses only EXPECT checks because a failed
    // ASSERT would return before that.
    QLoggingCategory::setFilterRules(QStringLiteral("app.glyphory.studio.Link=false"));
    for (int round = 0; round < 300; ++round) {
        Bytes stream(random() % 200);
        for (auto& b : stream)
            b = static_cast<std::uint8_t>(random());
        // Four random bytes nearly always announce an oversized frame and end the round at once.
        // Odd rounds force a length of 0 to 511, so with streams under 200 bytes some frames
        // complete, some stay partial and some are too short.
        if (round % 2 && stream.size() >= 4) {
            stream[0] = stream[1] = 0;
            stream[2] = static_cast<std::uint8_t>(random() % 2);
        }
        FrameDecoder decoder;
        std::size_t at = 0;
        // The try surrounds the whole loop, so the first error ends the round and the rest of the
        // stream is not fed.
        try {
            while (at < stream.size()) {
                const std::size_t n = std::min<std::size_t>(1 + random() % 40, stream.size() - at);
                for (const auto& m : decoder.append(std::span<const std::uint8_t>(stream.data() + at, n)))
                    EXPECT_LE(m.payload.size(), stream.size());
                at += n;
            }
            EXPECT_LT(decoder.bufferedBytes(), FrameCodec::maxFrameBytes);
        } catch (const FrameCodecError&) {
            EXPECT_EQ(decoder.bufferedBytes(), 0u);
        }
    }
    QLoggingCategory::setFilterRules(QString());
}

} // namespace
} // namespace glyphory
