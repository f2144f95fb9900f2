// Frame decoding speed. The anchor is memcpy of the same bytes in this same binary: decoding a
// 1 MiB frame copies its body out once, so it should run at least half as fast as a plain copy.
// Small frames are measured as frames per second (goal: at least a million).

#include "core/wire/FrameCodec.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <map>
#include <string>

using namespace glyphory;

namespace {

constexpr std::size_t bigPayload = 1 << 20;
constexpr std::size_t smallFrameBytes = 64;
constexpr std::size_t smallFramesPerRead = 1024;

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

void BM_MemcpyOneMiB(benchmark::State& state)
{
    const Bytes frame = bigFrame();
    Bytes target(frame.size());
    for (auto _ : state) {
        std::memcpy(target.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.size()));
}
BENCHMARK(BM_MemcpyOneMiB);

void BM_DecodeOneMiBFrame(benchmark::State& state)
{
    const Bytes frame = bigFrame();
    FrameDecoder decoder;
    for (auto _ : state) {
        auto messages = decoder.append(frame);
        benchmark::DoNotOptimize(messages.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.size()));
}
BENCHMARK(BM_DecodeOneMiBFrame);

// The same frame arriving in 64 KiB reads, as from a socket.
void BM_DecodeOneMiBFrameInReads(benchmark::State& state)
{
    const Bytes frame = bigFrame();
    FrameDecoder decoder;
    const std::size_t read = 64 * 1024;
    for (auto _ : state) {
        for (std::size_t at = 0; at < frame.size(); at += read) {
            auto messages = decoder.append(
                std::span<const std::uint8_t>(frame.data() + at, std::min(read, frame.size() - at)));
            benchmark::DoNotOptimize(messages.data());
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.size()));
}
BENCHMARK(BM_DecodeOneMiBFrameInReads);

void BM_DecodeSmallFrames(benchmark::State& state)
{
    const Bytes stream = smallFrames();
    FrameDecoder decoder;
    for (auto _ : state) {
        auto messages = decoder.append(stream);
        benchmark::DoNotOptimize(messages.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(smallFramesPerRead));
}
BENCHMARK(BM_DecodeSmallFrames);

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
    benchmark::Initialize(&argc, argv);
    glyphory::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.secondsPerIteration;
    if (t.count("BM_MemcpyOneMiB") && t.count("BM_DecodeOneMiBFrame")) {
        const double ratio = t.at("BM_MemcpyOneMiB") / t.at("BM_DecodeOneMiBFrame");
        std::cout << "1 MiB frame decode vs memcpy of the same bytes: " << ratio * 100
                  << " % (goal: at least 50 %)\n";
    }
    if (t.count("BM_MemcpyOneMiB") && t.count("BM_DecodeOneMiBFrameInReads")) {
        const double ratio = t.at("BM_MemcpyOneMiB") / t.at("BM_DecodeOneMiBFrameInReads");
        std::cout << "1 MiB frame decode in 64 KiB reads vs memcpy: " << ratio * 100 << " %\n";
    }
    if (t.count("BM_DecodeSmallFrames")) {
        const double perSecond = double(smallFramesPerRead) / t.at("BM_DecodeSmallFrames");
        std::cout << "64-byte frames decoded per second: " << perSecond << " (goal: at least 1000000)\n";
    }
    return 0;
}
