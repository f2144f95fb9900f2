/*
 * Runs the link key store against real folders on disk, then the identity, pin and provider layers
 * that sit on it. A stored value lives at root/service/encoded account name, so the tests build
 * the same paths by hand to check modes, sizes and presence. An identity is read from its service
 * folder, or made and written there on first use, while pins go to a sibling folder through a
 * write queue. Checks on the pins' files therefore come only after waitForWrites() or after the
 * last LinkPins copy is destroyed. Umask and environment belong to the whole process, so the tests
 * that change them put them back.
 */
#include "core/link/crypto/LinkCryptoProvider.h"
#include "core/link/crypto/LinkIdentity.h"
#include "core/link/crypto/LinkLabels.h"
#include "core/link/crypto/LinkPins.h"
#include "core/support/AtomicFile.h"
#include "tests/core/link/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

// Masking with 07777 drops the file type and keeps the permission bits together with setuid,
// setgid and sticky, so a stray special bit also breaks an equality check. A failed stat records a
// test failure but still returns, with the mode of the zeroed struct.
unsigned modeOf(const fs::path& path)
{
    struct stat st { };
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// umask() can only be read by setting it, so the constructor stores the value its own call returns
// and the destructor sets that again. The mask applies to the whole process, including other
// threads.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask)
        : m_old(::umask(mask))
    { }
    ~UmaskScope() { ::umask(m_old); }

private:
    mode_t m_old;
};

const std::string identityService(link::identityService);
const std::string pinsService(link::pinsService);

TEST(LinkFileStore, FirstIdentityMakesPrivateFoldersAndFileWhateverTheUmask)
{
    for (mode_t mask : { mode_t(022), mode_t(0), mode_t(077) }) {
        // Under 022 a plain mkdir asking for 0777 gives 0755, and under 0 it gives 0777; only 077
        // would yield 0700 unaided. The three masks together show that the modes don't depend on
        // the environment. Declared before the TempDir, the scope also outlives it.
        UmaskScope umask(mask);
        test::TempDir data;
        // "share" doesn't exist yet and keyStoreFolder is itself two levels deep, so the first
        // write has to create the whole chain down to the service folder.
        const fs::path root = data.path() / "share" / std::string(link::keyStoreFolder);
        LinkFileStore store(root);
        const Bytes key = LinkIdentity::publicKey(store);
        ASSERT_EQ(key.size(), 32u);
        EXPECT_EQ(LinkIdentity::publicKey(store), key) << "a second call must find the same identity";

        const fs::path file = root / identityService / "cHFslrP3CCbbnG=="; // Base64 of "privateKey"
        for (const auto& folder :
            { data.path() / "share", data.path() / "share" / "GlyphoryStudio", root, root / identityService })
            EXPECT_EQ(modeOf(folder), 0700u) << folder << " umask " << mask;
        EXPECT_EQ(modeOf(file), 0600u) << "umask " << mask;
        EXPECT_EQ(fs::file_size(file), 32u);
        // Only the key file: no temporary file is left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(root / identityService), fs::directory_iterator()), 1);
    }
}

TEST(LinkFileStore, RootIsNarrowedOnEveryWrite)
{
    test::TempDir data;
    fs::create_directories(data / "keys");
    // The folder already exists with 0777, so a mode applied only when creating folders would
    // leave it open; the write has to change it.
    fs::permissions(data / "keys", fs::perms::all);
    LinkFileStore store(data / "keys");
    store.write({ 1, 2, 3 }, pinsService, "mac:x");
    EXPECT_EQ(modeOf(data / "keys"), 0700u);
    EXPECT_EQ(store.read(pinsService, "mac:x"), (Bytes { 1, 2, 3 }));
}

TEST(LinkFileStore, AccountFileNamesAreBase64WithoutSlashes)
{
    struct Case {
        std::string account;
        const char* name;
    };
    const Case cases[] = {
        { "privateKey", "cHFslrP3CCbbnG==" },
        { "???", "Pz8_" }, // "Pz8/"
        { ">>>", "Pj4-" }, // "Pj4+"
        { "a", "YQ==" },
    };
    test::TempDir data;
    LinkFileStore store(data / "keys");
    for (const auto& c : cases) {
        EXPECT_EQ(LinkFileStore::fileName(c.account), c.name);
        const Bytes bytes(c.account.begin(), c.account.end());
        store.write(bytes, pinsService, c.account);
        EXPECT_EQ(store.read(pinsService, c.account), bytes) << c.account;
        EXPECT_TRUE(fs::exists(data / "keys" / pinsService / c.name)) << c.account;
    }
    // A pin account: "ipad:" and a 44-character key text make a 68-character name ending "==".
    const std::string account = "ipad:" + base64Encode(Bytes(32, 0xfb));
    // 32 key bytes encode to 44 characters, and with "ipad:" the account has 49. That is 16 full
    // groups of three and one byte over: 17 groups of four make 68 characters, the last two being
    // padding.
    const std::string name = LinkFileStore::fileName(account);
    EXPECT_EQ(name.size(), 68u);
    EXPECT_EQ(name.substr(66), "==");
    EXPECT_EQ(name.find('/'), std::string::npos);
}

TEST(LinkFileStore, ReadingWhatWasNeverWrittenFindsNothingAndCreatesNothing)
{
    test::TempDir data;
    LinkFileStore store(data / "keys");
    EXPECT_EQ(store.read(pinsService, "ipad:abc"), std::nullopt);
    EXPECT_FALSE(fs::exists(data / "keys"));
    store.remove(pinsService); // nothing stored is no error
    EXPECT_FALSE(fs::exists(data / "keys"));
}

TEST(LinkFileStore, WithoutADataFolderReadsFindNothingAndWritesFail)
{
    LinkFileStore store { fs::path() };
    EXPECT_EQ(store.read(identityService, "privateKey"), std::nullopt);
    EXPECT_THROW(store.write({ 1 }, pinsService, "a"), Error);
    // The read finds nothing, so a new key is made, and the failed write has to reach the caller
    // instead of a key that was never stored.
    EXPECT_THROW(LinkIdentity::publicKey(store), Error);
}

TEST(LinkFileStore, DefaultRootIsInTheXdgDataFolder)
{
    test::TempDir data;
    // A null result means the variable was unset, which differs from set but empty; the restore
    // below relies on that to choose between unsetting and setting it.
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path().string()));
    const fs::path root = LinkFileStore::defaultRoot();
    if (old.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", old);
    EXPECT_EQ(root, data.path() / "GlyphoryStudio" / "LinkKeys");
}

TEST(LinkIdentity, DamagedIdentityFailsEveryTimeNamingTheFileAndIsLeftAlone)
{
    test::TempDir data;
    LinkFileStore store(data / "keys");
    store.write(Bytes(17, 7), identityService, "privateKey");
    const fs::path file = data / "keys" / identityService / "cHFslrP3CCbbnG==";
    const auto provider = LinkCryptoProvider::standard(store);
    // The second pass shows that the first failure neither replaced the file nor left a usable key
    // behind in the provider.
    for (int attempt = 0; attempt < 2; ++attempt) {
        test::LogCapture log;
        try {
            provider.publicKey();
            ADD_FAILURE() << "a damaged identity was accepted";
        } catch (const LinkCryptoError& e) {
            EXPECT_EQ(e.kind(), LinkCryptoError::Kind::invalidKey);
            const std::string line = encryptedConnectionFailedLine(e);
            // rfind with position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(
                line.rfind("Encrypted connection failed: The link identity key in " + file.string(), 0), 0u)
                << line;
            EXPECT_NE(line.find("17 bytes instead of 32"), std::string::npos) << line;
        }
        // Counted before the cipher call below, so the single line belongs to the publicKey
        // attempt alone.
        EXPECT_EQ(test::LogCapture::lines().size(), 1u);
        EXPECT_THROW(provider.cipher(Bytes(32, 9), Bytes(32, 1), Bytes(32, 2), false), LinkCryptoError);
    }
    EXPECT_EQ(store.read(identityService, "privateKey"), Bytes(17, 7));
}

TEST(LinkIdentity, UnwritableIdentityIsNotKept)
{
    test::TempDir data;
    test::writeFile(data / "keys", "a file where the folder belongs");
    LinkFileStore store(data / "keys");
    // A key that can't be saved must not be handed out: the next call would find nothing stored
    // and make a different one.
    EXPECT_THROW(LinkIdentity::publicKey(store), FileError);
    EXPECT_EQ(test::readFile(data / "keys"), "a file where the folder belongs");
}

TEST(LinkIdentity, ConcurrentFirstUsesCreateOneKey)
{
    test::TempDir data;
    LinkFileStore store(data / "keys");
    // Sized before the threads start, so the references they hold stay valid and each thread
    // writes only its own element. The joins below make the results readable without a lock.
    std::vector<Bytes> keys(8);
    std::vector<std::thread> threads;
    threads.reserve(keys.size());
    for (auto& key : keys)
        threads.emplace_back([&store, &key] { key = LinkIdentity::publicKey(store); });
    for (auto& t : threads)
        t.join();
    for (const auto& key : keys)
        EXPECT_EQ(key, keys.front());
}

TEST(LinkPins, PinReplaceAndForgetEverything)
{
    test::TempDir data;
    LinkFileStore store(data / "keys");
    const LinkPins pins(store);
    test::LogCapture log;
    pins.removeAll(); // nothing pinned yet: nothing happens, nothing is logged
    pins.waitForWrites();
    EXPECT_TRUE(test::LogCapture::lines().empty());

    EXPECT_EQ(pins.pinnedKey("ipad:AAAA"), std::nullopt);
    pins.pin(Bytes(32, 1), "ipad:AAAA");
    pins.pin(Bytes(32, 2), "mac:BBBB");
    pins.pin(Bytes(32, 3), "ipad:AAAA");
    // Asked while the writes may still be queued, then again once they are done: the answer must
    // be the replacement both times, never the first pin.
    EXPECT_EQ(pins.pinnedKey("ipad:AAAA"), Bytes(32, 3));
    pins.waitForWrites();
    EXPECT_EQ(pins.pinnedKey("ipad:AAAA"), Bytes(32, 3));
    EXPECT_EQ(modeOf(data / "keys" / pinsService), 0700u);
    EXPECT_EQ(modeOf(data / "keys" / pinsService / LinkFileStore::fileName("mac:BBBB")), 0600u);

    pins.removeAll();
    EXPECT_EQ(pins.pinnedKey("ipad:AAAA"), std::nullopt);
    EXPECT_EQ(pins.pinnedKey("mac:BBBB"), std::nullopt);
    pins.waitForWrites();
    EXPECT_FALSE(fs::exists(data / "keys" / pinsService));
    EXPECT_TRUE(test::LogCapture::lines().empty());
}

// Writes are queued off the caller's thread: lookups see them at once, in the order asked, and
// the last copy of the book to go leaves every one of them on disk.
TEST(LinkPins, QueuedWritesAreSeenInOrderAndStoredBeforeTheBookGoes)
{
    test::TempDir data;
    LinkFileStore store(data / "keys");
    {
        const LinkPins pins(store);
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what is tested
        const LinkPins copy = pins; // what a handshake's provider holds
        pins.pin(Bytes(32, 1), "ipad:A");
        copy.pin(Bytes(32, 2), "ipad:B");
        pins.removeAll();
        copy.pin(Bytes(32, 3), "ipad:A");
        pins.pin(Bytes(32, 4), "ipad:A");
        // The order across both copies is A=1, B=2, remove all, A=3, A=4. The removal takes only
        // what was queued before it, so A ends as 4 and B is gone.
        EXPECT_EQ(copy.pinnedKey("ipad:A"), Bytes(32, 4));
        EXPECT_EQ(pins.pinnedKey("ipad:B"), std::nullopt) << "forgotten by the later removal";
        copy.pin(Bytes(32, 5), "mac:C"); // the last write, just before both copies go
    }
    // No waitForWrites() comes before this: the end of the block above must already have drained
    // the queue. The store is declared outside that block because the queued writes still need it
    // then.
    const LinkPins reopened(store);
    EXPECT_EQ(reopened.pinnedKey("ipad:A"), Bytes(32, 4));
    EXPECT_EQ(reopened.pinnedKey("ipad:B"), std::nullopt);
    EXPECT_EQ(reopened.pinnedKey("mac:C"), Bytes(32, 5));
    EXPECT_TRUE(fs::exists(data / "keys" / pinsService / LinkFileStore::fileName("mac:C")));
}

TEST(LinkPins, StorageFailuresAreLoggedAndTreatedAsUnpinned)
{
    test::TempDir data;
    LinkFileStore store(data / "keys");
    const LinkPins pins(store);
    // A folder where the lookup expects a key file: the read fails.
    fs::create_directories(data / "keys" / pinsService / LinkFileStore::fileName("ipad:X"));
    // A file where the save expects the pins folder of another store: the write fails.
    test::writeFile(data / "blocked", "");
    LinkFileStore blockedStore(data / "blocked" / "keys");
    const LinkPins blocked(blockedStore);

    test::LogCapture log;
    EXPECT_EQ(pins.pinnedKey("ipad:X"), std::nullopt);
    // pin() doesn't throw for the blocked folder; the failure shows up only in the log once the
    // queue gets to the write, hence the wait before counting lines.
    blocked.pin(Bytes(32, 1), "ipad:Y");
    blocked.waitForWrites();
    // Stops the test on a wrong count, since the checks below index both lines. The lookup logs
    // before the save is even queued, which fixes their order.
    ASSERT_EQ(test::LogCapture::lines().size(), 2u);
    EXPECT_EQ(test::LogCapture::lines()[0].rfind("Link pin lookup failed: ", 0), 0u)
        << test::LogCapture::lines()[0];
    EXPECT_EQ(test::LogCapture::lines()[1].rfind("Link pin save failed: ", 0), 0u)
        << test::LogCapture::lines()[1];
}

TEST(LinkCryptoProvider, TwoInstallationsPairAndTalk)
{
    test::TempDir data;
    LinkFileStore desktopStore(data / "desktop");
    LinkFileStore tabletStore(data / "tablet");
    const auto desktop = LinkCryptoProvider::standard(desktopStore);
    const auto tablet = LinkCryptoProvider::standard(tabletStore);
    const Bytes clientNonce(32, 0x11);
    const Bytes hostNonce(32, 0x22);
    // Each side passes the other's public key, but both give the nonces in the same client, host
    // order. Only the last argument differs, false for the host and true for the client, and what
    // one seals the other opens with the same two numbers.
    const auto host = desktop.cipher(tablet.publicKey(), clientNonce, hostNonce, false);
    const auto client = tablet.cipher(desktop.publicKey(), clientNonce, hostNonce, true);
    const Bytes text = { 'o', 'k' };
    EXPECT_EQ(host->open(client->seal(text, 45, 1), 45, 1), text);
    EXPECT_EQ(client->open(host->seal(text, 21, 0), 21, 0), text);

    desktop.pin(tablet.publicKey(), "ipad:T");
    EXPECT_EQ(desktop.pinned("ipad:T"), tablet.publicKey());
    desktop.forget();
    EXPECT_EQ(desktop.pinned("ipad:T"), std::nullopt);
    EXPECT_TRUE(fs::exists(data / "desktop" / identityService)) << "forgetting pins keeps the identity";
}

} // namespace
} // namespace glyphory
