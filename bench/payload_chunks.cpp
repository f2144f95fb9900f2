// Chunk body speed: one lesson chunk of 1 MiB, its bytes as Base64 inside the JSON body, encoded
// and decoded through the JSON kit. The anchor is `base64 -d` plus Python's json on the same
// body in this same run: Python parses each body and hands its "data" text to base64 -d (and the
// reverse for encoding). The anchor runs 16 bodies per process pair so that starting the
// programs is a small part of what it measures. Goal: at least 5x the anchor, so that a Wi-Fi
// link (about 100 MB/s) is never held back by the bodies.

#include "core/wire/LessonTransferPayloads.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <unistd.h>

using namespace glyphory;

namespace {

constexpr std::int64_t chunkBytes = 1 << 20;
constexpr int anchorBodies = 16;

LessonChunkPayload chunk()
{
    Bytes data(chunkBytes);
    std::uint32_t x = 0x9E3779B9u; // incompressible-looking bytes, like a video's
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return LessonChunkPayload { *Uuid::parse("6A1F4B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B"), "Evening light",
        "video/selfie.mov", 3 * chunkBytes, 9 * chunkBytes, std::move(data) };
}

const std::string& body()
{
    static const std::string text = json::encodeCompact(chunk());
    return text;
}

// A scratch folder with the anchor's inputs, removed at exit.
struct AnchorFiles {
    std::filesystem::path dir;
    AnchorFiles()
    {
        dir = std::filesystem::temp_directory_path() / ("payload-chunks-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream bodies(dir / "bodies.jsonl", std::ios::binary);
        std::ofstream raw(dir / "chunks.bin", std::ios::binary);
        const auto c = chunk();
        for (int i = 0; i < anchorBodies; ++i) {
            bodies << body() << '\n';
            raw.write(
                reinterpret_cast<const char*>(c.data.data()), static_cast<std::streamsize>(c.data.size()));
        }
    }
    ~AnchorFiles() { std::filesystem::remove_all(dir); }
};

const AnchorFiles& anchorFiles()
{
    static const AnchorFiles files;
    return files;
}

double timeCommand(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        std::cerr << "anchor command failed: " << command << '\n';
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EncodeChunkBody(benchmark::State& state)
{
    const LessonChunkPayload c = chunk();
    for (auto _ : state) {
        std::string text = json::encodeCompact(c);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * chunkBytes);
}
BENCHMARK(BM_EncodeChunkBody)->Unit(benchmark::kMillisecond);

void BM_DecodeChunkBody(benchmark::State& state)
{
    const std::string& text = body();
    for (auto _ : state) {
        auto c = json::decode<LessonChunkPayload>(text);
        benchmark::DoNotOptimize(c.data.data());
    }
    state.SetBytesProcessed(state.iterations() * chunkBytes);
}
BENCHMARK(BM_DecodeChunkBody)->Unit(benchmark::kMillisecond);

void BM_AnchorDecodePythonJsonBase64(benchmark::State& state)
{
    const auto& files = anchorFiles();
    const std::string command
        = "python3 -c 'import json,sys\nfor line in sys.stdin:\n"
          "    sys.stdout.write(json.loads(line)[\"data\"]); sys.stdout.write(\"\\n\")' < "
        + (files.dir / "bodies.jsonl").string() + " | base64 -d > /dev/null";
    for (auto _ : state)
        state.SetIterationTime(timeCommand(command));
    state.SetBytesProcessed(state.iterations() * chunkBytes * anchorBodies);
}
BENCHMARK(BM_AnchorDecodePythonJsonBase64)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_AnchorEncodeBase64PythonJson(benchmark::State& state)
{
    const auto& files = anchorFiles();
    // One Base64 line per chunk's worth of bytes (1,398,104 characters), each wrapped in a body.
    const std::string command = "base64 -w 1398104 < " + (files.dir / "chunks.bin").string()
        + " | python3 -c 'import json,sys\nfor line in sys.stdin:\n"
          "    sys.stdout.write(json.dumps({\"lessonID\":\"6A1F4B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B\","
          "\"lessonName\":\"Evening light\",\"path\":\"video/selfie.mov\",\"offset\":3145728,"
          "\"totalBytes\":9437184,\"data\":line.rstrip()}))' > /dev/null";
    for (auto _ : state)
        state.SetIterationTime(timeCommand(command));
    state.SetBytesProcessed(state.iterations() * chunkBytes * anchorBodies);
}
BENCHMARK(BM_AnchorEncodeBase64PythonJson)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    glyphory::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& b = reporter.bytesPerSecond;
    const auto report = [&](const char* what, const std::string& ours, const std::string& anchor) {
        if (!b.count(ours) || !b.count(anchor))
            return;
        std::cout << what << ": " << b.at(ours) / 1e6 << " MB/s vs anchor " << b.at(anchor) / 1e6
                  << " MB/s = " << b.at(ours) / b.at(anchor) << "x (goal: at least 5x)\n";
    };
    report("1 MiB chunk body decode", "BM_DecodeChunkBody", "BM_AnchorDecodePythonJsonBase64");
    report("1 MiB chunk body encode", "BM_EncodeChunkBody", "BM_AnchorEncodeBase64PythonJson");
    return 0;
}
