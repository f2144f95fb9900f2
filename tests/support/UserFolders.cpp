/*
 * Creates a throwaway home, exports it through the environment and deletes it at the end.
 * GLYPHORY_TEST_HOME is set last and marks the home as made, so a child process that finds it
 * there adopts the folders and owns nothing.
 */
#include "tests/support/UserFolders.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace glyphory::test {

namespace fs = std::filesystem;

IsolatedUserFolders::IsolatedUserFolders()
{
    // A helper child of a test keeps its parent's folders: it may be killed, and it must see
    // what its parent sees.
    if (const char* inherited = std::getenv("GLYPHORY_TEST_HOME"); inherited && fs::is_directory(inherited))
        return;
    std::string pattern = (fs::temp_directory_path() / "glyphory-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make the test's home folder");
    m_home = pattern;
    const struct {
        const char* name;
        const char* relative;
    } folders[] = {
        { "HOME", "" },
        { "XDG_CONFIG_HOME", ".config" },
        { "XDG_DATA_HOME", ".local/share" },
        { "XDG_CACHE_HOME", ".cache" },
        { "XDG_STATE_HOME", ".local/state" },
        { "XDG_VIDEOS_DIR", "Videos" },
    };
    // Each folder is created before its variable is set, and an existing value is overwritten.
    // HOME has an empty relative part and so is the new folder itself.
    for (const auto& folder : folders) {
        const fs::path path = m_home / folder.relative;
        fs::create_directories(path);
        ::setenv(folder.name, path.lexically_normal().c_str(), 1);
    }
    ::setenv("GLYPHORY_TEST_HOME", m_home.c_str(), 1);
}

IsolatedUserFolders::~IsolatedUserFolders()
{
    // Inherited folders belong to the parent process, which may still be using them.
    if (m_home.empty())
        return;
    std::error_code ignored;
    fs::remove_all(m_home, ignored);
}

} // namespace glyphory::test
