// The pairing code is a secret: the settings file that keeps it is readable by the user alone,
// whatever the umask, and stays so when other settings are written after it.

#include "core/support/Defaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace glyphory {
namespace {

mode_t modeOf(const std::filesystem::path& file)
{
    struct stat st { };
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 0777;
}

TEST(PairingCodeFile, IsReadableByTheUserAloneFromTheFirstWriteOn)
{
    test::TempDir dir;
    const mode_t previous = ::umask(022);
    {
        const auto fresh = dir / "settings" / "fresh.ini";
        Defaults defaults(fresh);
        defaults.setPairingCode("482913");
        EXPECT_EQ(modeOf(fresh), 0600u);
        defaults.setLinkMode("wifiOnly");
        defaults.setAllowKeylessHello(false);
        EXPECT_EQ(modeOf(fresh), 0600u);
        EXPECT_EQ(defaults.pairingCode(), std::optional<std::string>("482913"));
    }
    {
        // A settings file made earlier, readable by everyone, is narrowed when a code goes in.
        const auto older = dir / "older.ini";
        Defaults defaults(older);
        defaults.setLinkMode("auto");
        ASSERT_EQ(modeOf(older), 0644u);
        defaults.setPairingCode("123456");
        EXPECT_EQ(modeOf(older), 0600u);
        EXPECT_EQ(defaults.linkMode(), std::optional<std::string>("auto"));
    }
    ::umask(previous);
}

} // namespace
} // namespace glyphory
