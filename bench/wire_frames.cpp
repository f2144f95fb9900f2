// Frame decoding speed, against memcpy of the same bytes into a buffer that is reused (the
// least any decoder must do: every body byte is copied once into the message handed out),
// run in turn with ours. A 1 MiB frame is decoded whole and as it comes from a socket, in
// 64 KiB reads; small frames are also counted per second (goal: at least a million).

#include "core/wire/FrameCodec.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

using namespace glyphory;

namespace {

constexpr std::size_t bigPayload = 1 << 20;
constexpr int bigFramesPerRun = 32;
constexpr std::size_t readBytes = 64 * 1024;
constexpr std::size_t smallFrameBytes = 64;
constexpr std::size_t smallFramesPerRead = 1024;
constexpr int smallReadsPerRun = 256;

Bytes bigFrame()
{
    Bytes payload(bigPayload);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 13);
    return FrameCodec::encode(LinkMessage { 1, MessageType::videoChunk, 12.5, std::move(payload) });
}

Bytes smallFrames()
{
    Bytes out;
    for (std::size_t i = 0; i < smallFramesPerRead; ++i)
        FrameCodec::encodeAppend(LinkMessage { i + 1, MessageType::strokePoint, 1.0 + double(i),
                                     Bytes(smallFrameBytes - 22, 'x') },
            out);
    return out;
}

// Copies `source` `times` times into one reused buffer, `chunk` bytes per memcpy.
bench::TimedRun memcpyRun(const Bytes& source, int times, std::size_t chunk)
{
    return bench::timed([&source, times, chunk, target = Bytes(source.size())]() mutable {
        for (int i = 0; i < times; ++i) {
            for (std::size_t at = 0; at < source.size(); at += chunk)
                std::memcpy(target.data() + at, source.data() + at, std::min(chunk, source.size() - at));
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
        }
    });
}

// Feeds `stream` to a decoder `times` times, `chunk` bytes per call; every message is dropped
// as soon as it is out, as a transport hands it on.
bench::TimedRun decodeRun(const Bytes& stream, int times, std::size_t chunk)
{
    return bench::timed([&stream, times, chunk] {
        FrameDecoder decoder;
        for (int i = 0; i < times; ++i) {
            for (std::size_t at = 0; at < stream.size(); at += chunk) {
                auto messages = decoder.append(
                    std::span<const std::uint8_t>(stream.data() + at, std::min(chunk, stream.size() - at)));
                benchmark::DoNotOptimize(messages.data());
            }
        }
    });
}

void BM_DecodeOneMiBFrame_vs_Memcpy(benchmark::State& state)
{
    const Bytes frame = bigFrame();
    bench::runPairs(state,
        { "1 MiB frame decode, whole", "memcpy of the same bytes", bench::Ratio::speed, 0.5,
            double(frame.size()) * bigFramesPerRun },
        decodeRun(frame, bigFramesPerRun, frame.size()), memcpyRun(frame, bigFramesPerRun, frame.size()));
}
BENCHMARK(BM_DecodeOneMiBFrame_vs_Memcpy)->Apply([](auto* b) { bench::pairs(b, 7); });

void BM_DecodeOneMiBFrameInReads_vs_Memcpy(benchmark::State& state)
{
    const Bytes frame = bigFrame();
    bench::runPairs(state,
        { "1 MiB frame decode in 64 KiB reads", "memcpy of the same bytes", bench::Ratio::speed, 0.8,
            double(frame.size()) * bigFramesPerRun },
        decodeRun(frame, bigFramesPerRun, readBytes), memcpyRun(frame, bigFramesPerRun, readBytes));
}
BENCHMARK(BM_DecodeOneMiBFrameInReads_vs_Memcpy)->Apply([](auto* b) { bench::pairs(b, 7); });

void BM_DecodeSmallFrames_vs_Memcpy(benchmark::State& state)
{
    const Bytes stream = smallFrames();
    bench::Comparison comparison { "64-byte frames decode, 1024 per read", "memcpy of the same bytes",
        bench::Ratio::speed, 0, double(stream.size()) * smallReadsPerRun };
    comparison.items = double(smallFramesPerRead) * smallReadsPerRun;
    comparison.itemsName = "frames";
    comparison.goalItemsPerSecond = 1e6;
    bench::runPairs(state, comparison, decodeRun(stream, smallReadsPerRun, stream.size()),
        memcpyRun(stream, smallReadsPerRun, stream.size()));
}
BENCHMARK(BM_DecodeSmallFrames_vs_Memcpy)->Apply([](auto* b) { bench::pairs(b, 7); });

void BM_EncodeSmallFrames(benchmark::State& state)
{
    const LinkMessage message { 7, MessageType::strokePoint, 3.5, Bytes(smallFrameBytes - 22, 'x') };
    Bytes out;
    for (auto _ : state) {
        out.clear();
        for (std::size_t i = 0; i < smallFramesPerRead; ++i)
            FrameCodec::encodeAppend(message, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(smallFramesPerRead));
}
BENCHMARK(BM_EncodeSmallFrames);

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmarks(argc, argv);
}
