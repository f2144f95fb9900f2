// The lessons folder from the settings, the anchor store, and a new lesson needing its drive
// (the drive rule itself is tested with the storage code).

#include "core/lesson/ProjectBundle.h"
#include "core/storage/LessonsFolder.h"
#include "core/storage/MacStoragePaths.h"

#include "tests/support/TestSupport.h"

#include <QSettings>
#include <chrono>
#include <gtest/gtest.h>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

// A folder on removable media that no test machine has mounted.
const fs::path kAbsentDrive = "/media/glyphory-test-absent-drive/Lessons";

TEST(Defaults, LessonsFolderFromTheSettings)
{
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    EXPECT_EQ(MacStoragePaths::lessonsFolder(defaults), MacStoragePaths::moviesFolder() / "GlyphoryStudio");

    // Another writer of the same store is seen by the next read.
    Defaults other(dir / "settings.ini");
    other.setMacLessonsFolder("/data/My Lessons/");
    EXPECT_EQ(MacStoragePaths::lessonsFolder(defaults), fs::path("/data/My Lessons/"));
    other.setMacLessonsFolder(std::nullopt);
    EXPECT_EQ(MacStoragePaths::lessonsFolder(defaults), MacStoragePaths::moviesFolder() / "GlyphoryStudio");
}

TEST(Defaults, ABookmarkStoreWithAnyOtherValueReadsAsEmpty)
{
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    const std::map<std::string, Bytes> stored { { "/a", Bytes { 1, 2 } }, { "/b", Bytes {} } };
    defaults.setMacFolderBookmarks(stored);
    EXPECT_EQ(defaults.macFolderBookmarks(), stored);
    {
        QSettings raw(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
        QVariantMap map = raw.value(QStringLiteral("macFolderBookmarks")).toMap();
        map.insert(QStringLiteral("/c"), QStringLiteral("text"));
        raw.setValue(QStringLiteral("macFolderBookmarks"), map);
    }
    EXPECT_TRUE(defaults.macFolderBookmarks().empty());
}

TEST(Defaults, TellsEachRealChangeOfAKey)
{
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    std::vector<QString> told;
    QObject::connect(&defaults, &Defaults::changed, [&](const QString& key) { told.push_back(key); });
    defaults.setPairingCode("123456");
    defaults.setPairingCode("123456"); // the same value: nothing to tell
    defaults.setAllowKeylessHello(true);
    defaults.setMacExportsFolder(std::nullopt); // was never set
    defaults.setPairingCode(std::nullopt);
    EXPECT_EQ(told,
        (std::vector<QString> { QStringLiteral("pairingCode"), QStringLiteral("link.allowKeylessHello"),
            QStringLiteral("pairingCode") }));

    // Another process's rewrite of the file (a new file renamed over it, as settings are
    // saved) is read back, one of the same size included.
    defaults.setLinkMode("auto");
    const std::string text = test::readFile(dir / "settings.ini");
    const auto at = text.find("link.mode=auto");
    ASSERT_NE(at, std::string::npos) << text;
    test::writeFile(dir / "replacement", std::string(text).replace(at, 14, "link.mode=usb1"));
    // A second later, as another process would: Qt's settings cache re-reads a file of the same
    // size only when its time differs, and this file system stamps files a few milliseconds apart.
    fs::last_write_time(
        dir / "replacement", fs::last_write_time(dir / "settings.ini") + std::chrono::seconds(1));
    fs::rename(dir / "replacement", dir / "settings.ini");
    EXPECT_EQ(defaults.linkMode(), "usb1");
}

TEST(DriveRule, ANewLessonNeedsItsDrive)
{
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    defaults.setMacLessonsFolder(kAbsentDrive.string());
    try {
        createNewLesson(defaults, MountTable::system());
        ADD_FAILURE() << "created";
    } catch (const StorageError& e) {
        EXPECT_EQ(std::string(e.what()), "Lesson drive not connected: " + kAbsentDrive.string());
    }
    EXPECT_FALSE(fs::exists(kAbsentDrive.parent_path()));

    defaults.setMacLessonsFolder((dir / "Lessons").string());
    const ProjectBundle made = createNewLesson(defaults, MountTable::system());
    EXPECT_EQ(made.url().parent_path(), dir / "Lessons");
    EXPECT_EQ(made.url().filename().string().rfind("Lesson 2", 0), 0u) << made.url();
    EXPECT_EQ(made.url().extension(), ".glyphory");
}

} // namespace
} // namespace glyphory
