// Chunk body speed: one lesson chunk of 1 MiB, its bytes as Base64 inside the JSON body, encoded
// and decoded through the JSON kit, each run in turn with its anchor in this same run:
//   - Python's json and base64 doing the same body (the same text, "/" written "\/"), timed
//     inside the interpreter;
//   - OpenSSL's EVP_EncodeBlock of the same bytes (a plain Base64 encode into a ready buffer),
//     the floor for writing a body, and EVP_DecodeBlock of the same Base64 text, the floor for
//     reading one.
// Goals: encode at least 10x Python and within 3x of EVP_EncodeBlock; decode at least 5x
// Python and within 3x of EVP_DecodeBlock, so that a Wi-Fi link (about 100 MB/s) is never held back by the
// bodies.

#include "core/wire/LessonTransferPayloads.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace glyphory;

namespace {

constexpr std::int64_t chunkBytes = 1 << 20;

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

// The anchor's inputs: the chunk's bytes and one body.
struct AnchorFiles {
    bench::WorkFolder folder { "glyphory-bench-chunks" };
    std::filesystem::path raw = folder.path() / "chunk.bin";
    std::filesystem::path text = folder.path() / "body.json";
    AnchorFiles()
    {
        const auto c = chunk();
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.data.data()), static_cast<std::streamsize>(c.data.size()));
        std::ofstream(text, std::ios::binary) << body();
    }
};

const AnchorFiles& anchorFiles()
{
    static const AnchorFiles files;
    return files;
}

const std::string pythonEncode = R"(import base64,json,sys,time
data=open(sys.argv[1],'rb').read()
t=time.perf_counter()
s=json.dumps({"data":base64.b64encode(data).decode('ascii'),"lessonID":"6A1F4B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B","lessonName":"Evening light","offset":3145728,"path":"video/selfie.mov","totalBytes":9437184},separators=(',',':')).replace('/','\\/')
print(time.perf_counter()-t)
)";

const std::string pythonDecode = R"(import base64,json,sys,time
text=open(sys.argv[1],'rb').read().decode('utf-8')
t=time.perf_counter()
d=json.loads(text)
data=base64.b64decode(d["data"],validate=True)
print(time.perf_counter()-t)
)";

void BM_EncodeChunkBody_vs_Python(benchmark::State& state)
{
    const LessonChunkPayload c = chunk();
    const auto& files = anchorFiles();
    bench::runPairs(state,
        { "1 MiB chunk body encode", "Python json + base64", bench::Ratio::speed, 10, chunkBytes },
        bench::timed([&] { benchmark::DoNotOptimize(json::encodeCompact(c)); }),
        [&] { return bench::pythonWorkSeconds(pythonEncode, { files.raw.string() }); });
}
BENCHMARK(BM_EncodeChunkBody_vs_Python)->Apply([](auto* b) { bench::pairs(b, 7); });

void BM_EncodeChunkBody_vs_EVP_EncodeBlock(benchmark::State& state)
{
    const LessonChunkPayload c = chunk();
    std::string block(std::size_t(chunkBytes + 2) / 3 * 4 + 1, '\0');
    // Both sides are quick: each run is 20 bodies so the clock's resolution does not matter.
    constexpr int reps = 20;
    bench::runPairs(state,
        { "1 MiB chunk body encode", "OpenSSL EVP_EncodeBlock of the same bytes", bench::Ratio::cost, 3,
            double(chunkBytes) * reps },
        bench::timed([&] {
            for (int i = 0; i < reps; ++i)
                benchmark::DoNotOptimize(json::encodeCompact(c));
        }),
        bench::timed([&] {
            for (int i = 0; i < reps; ++i) {
                EVP_EncodeBlock(
                    reinterpret_cast<unsigned char*>(block.data()), c.data.data(), int(c.data.size()));
                benchmark::DoNotOptimize(block.data());
            }
        }));
}
BENCHMARK(BM_EncodeChunkBody_vs_EVP_EncodeBlock)->Apply([](auto* b) { bench::pairs(b, 7); });

void BM_DecodeChunkBody_vs_Python(benchmark::State& state)
{
    const std::string& text = body();
    const auto& files = anchorFiles();
    bench::runPairs(state,
        { "1 MiB chunk body decode", "Python json + base64", bench::Ratio::speed, 5, chunkBytes },
        bench::timed([&] { benchmark::DoNotOptimize(json::decode<LessonChunkPayload>(text).data.data()); }),
        [&] { return bench::pythonWorkSeconds(pythonDecode, { files.text.string() }); });
}
BENCHMARK(BM_DecodeChunkBody_vs_Python)->Apply([](auto* b) { bench::pairs(b, 7); });

void BM_DecodeChunkBody_vs_EVP_DecodeBlock(benchmark::State& state)
{
    const std::string& text = body();
    const LessonChunkPayload c = chunk();
    std::string base64(std::size_t(chunkBytes + 2) / 3 * 4 + 1, '\0');
    const int base64Size
        = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), c.data.data(), int(c.data.size()));
    std::vector<unsigned char> raw(std::size_t(base64Size) / 4 * 3);
    constexpr int reps = 20;
    bench::runPairs(state,
        { "1 MiB chunk body decode", "OpenSSL EVP_DecodeBlock of the same Base64 text", bench::Ratio::cost, 3,
            double(chunkBytes) * reps },
        bench::timed([&] {
            for (int i = 0; i < reps; ++i)
                benchmark::DoNotOptimize(json::decode<LessonChunkPayload>(text).data.data());
        }),
        bench::timed([&] {
            for (int i = 0; i < reps; ++i) {
                EVP_DecodeBlock(
                    raw.data(), reinterpret_cast<const unsigned char*>(base64.data()), base64Size);
                benchmark::DoNotOptimize(raw.data());
            }
        }));
}
BENCHMARK(BM_DecodeChunkBody_vs_EVP_DecodeBlock)->Apply([](auto* b) { bench::pairs(b, 7); });

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmarks(argc, argv);
}
