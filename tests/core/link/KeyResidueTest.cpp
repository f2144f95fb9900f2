// Private key bytes read from the key store are wiped from every buffer they passed through: the
// stack frames the read has left hold no copy of the key.

#include "core/link/crypto/LinkFileStore.h"
#include "core/link/crypto/LinkIdentity.h"
#include "core/link/crypto/LinkLabels.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace glyphory {
namespace {

// Counts the copies of `key` in the stack below the caller's frame, where the frames of the
// calls it just made lay. Reading bytes nobody wrote since is what this test is about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__) // a GCC warning only
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
[[gnu::noinline]] int copiesLeftOnTheStack(const Bytes& key)
{
    volatile unsigned char below[16 * 1024];
    int found = 0;
    for (std::size_t i = 0; i + key.size() <= sizeof below; ++i) {
        std::size_t same = 0;
        while (same < key.size() && below[i + same] == key[same])
            ++same;
        if (same == key.size())
            ++found;
    }
    return found;
}
#pragma GCC diagnostic pop

[[gnu::noinline]] bool readThroughTheStore(LinkFileStore& store, const Bytes& key)
{
    auto stored = store.read(std::string(link::identityService), std::string(link::identityAccount));
    const bool same = stored && *stored == key;
    if (stored)
        std::memset(stored->data(), 0, stored->size()); // the caller's own copy, done with
    return same;
}

// Makes an identity in a store at `root` and returns its private key as the file holds it.
Bytes madeIdentity(LinkFileStore& store, const std::filesystem::path& root)
{
    LinkIdentity::loadOrCreate(store);
    std::ifstream in(root / std::string(link::identityService)
            / LinkFileStore::fileName(std::string(link::identityAccount)),
        std::ios::binary);
    return Bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

TEST(KeyResidue, ReadingTheIdentityLeavesNoCopyOfThePrivateKeyOnTheStack)
{
    test::TempDir dir;
    LinkFileStore store(dir / "keys");
    const Bytes key = madeIdentity(store, dir / "keys");
    ASSERT_EQ(key.size(), crypto::x25519KeySize);

    // The first call of a library function in a process passes through the dynamic linker,
    // which saves the vector registers on the stack, a key just copied among them: what would
    // be counted then is the linker's doing, and whether it happens depends on what ran
    // earlier in the process. A read of another key first binds everything the read and the
    // comparison call.
    LinkFileStore warmStore(dir / "warm");
    const Bytes warmKey = madeIdentity(warmStore, dir / "warm");
    ASSERT_TRUE(readThroughTheStore(warmStore, warmKey));

    ASSERT_TRUE(readThroughTheStore(store, key));
    EXPECT_EQ(copiesLeftOnTheStack(key), 0);
}

} // namespace
} // namespace glyphory
