#pragma once
// Points HOME and every XDG folder of this process (and of the processes it starts) at a fresh
// temporary folder, so that no test reads or writes the real user's settings, keys, caches or
// videos folder even when a code path forgets its own folders. Made first in every test main;
// the folder is removed when it goes away. A test's helper child (which has GLYPHORY_TEST_HOME
// from its parent) keeps its parent's folders.

#include <filesystem>

namespace glyphory::test {

class IsolatedUserFolders {
public:
    IsolatedUserFolders();
    ~IsolatedUserFolders();
    IsolatedUserFolders(const IsolatedUserFolders&) = delete;
    IsolatedUserFolders& operator=(const IsolatedUserFolders&) = delete;
    const std::filesystem::path& home() const { return m_home; }

private:
    std::filesystem::path m_home; // empty when inherited from the parent
};

} // namespace glyphory::test
