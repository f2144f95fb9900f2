// The Session tab's photo strip: thumbnails made from the whole picture (orientation applied, an
// embedded preview ignored) at 240 pixels, one decode per file and modification time, failures
// and paths leaving the lesson not kept; the rows follow the lesson's sources and its current
// one, a click makes a source current before it is sent; fifty sources keep the add tile last.

#include "studio/screens/session/PhotoStripModel.h"
#include "studio/screens/session/PhotoThumbnailCache.h"

#include "render/scene/PhotoDecoder.h"
#include "studio/session/SessionState.h"

#include "tests/support/TestSupport.h"

#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

#include <atomic>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

// A landscape picture: its left half red, its right half blue.
void writeHalves(const fs::path& file, QColor left, QColor right, QSize size = { 600, 400 })
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(right);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width() / 2; ++x)
            image.setPixelColor(x, y, left);
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "JPEG", 95));
}

void exiftool(const std::vector<std::string>& args)
{
    std::vector<std::string> all = { "-q", "-overwrite_original" };
    all.insert(all.end(), args.begin(), args.end());
    const auto run = test::runProcess("exiftool", all);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
}

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40
        && std::abs(a.blue() - b.blue()) < 40;
}

struct CountingCache {
    std::atomic<int> decodes { 0 };
    PhotoThumbnailCache cache { [this](const fs::path& file) {
        ++decodes;
        return scene::decodePhoto(file, PhotoThumbnailCache::maxPixel);
    } };
};

TEST(PhotoThumbnails, ComeUprightAt240FromTheWholePicture)
{
    test::TempDir dir;
    fs::create_directories(dir / "media");
    writeHalves(dir / "media/turned.jpg", Qt::red, Qt::blue);
    exiftool({ "-n", "-Orientation=6", (dir / "media/turned.jpg").string() });
    // A file whose embedded preview is another picture (green) than the photo (blue).
    writeHalves(dir / "media/photo.jpg", Qt::blue, Qt::blue);
    writeHalves(dir / "preview.jpg", Qt::green, Qt::green, { 160, 120 });
    exiftool({ "-ThumbnailImage<=" + (dir / "preview.jpg").string(), (dir / "media/photo.jpg").string() });
    ASSERT_NE(
        test::runProcess("exiftool", { "-b", "-ThumbnailImage", (dir / "media/photo.jpg").string() }).out,
        "");

    CountingCache counting;
    const std::string bundle = dir.path().string();
    const auto turned = counting.cache.load({ bundle, "media/turned.jpg" });
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->size(), QSize(160, 240)); // portrait, longest side 240
    // Turned a quarter clockwise: the left (red) half is now on top.
    EXPECT_TRUE(near(turned->pixelColor(80, 30), Qt::red));
    EXPECT_TRUE(near(turned->pixelColor(80, 210), Qt::blue));

    const auto photo = counting.cache.load({ bundle, "media/photo.jpg" });
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->size(), QSize(240, 160));
    EXPECT_TRUE(near(photo->pixelColor(120, 80), Qt::blue));
    EXPECT_EQ(counting.cache.totalCost(),
        turned->bytesPerLine() * turned->height() + photo->bytesPerLine() * photo->height());
}

TEST(PhotoThumbnails, OneDecodePerFileAndTimeAndNoFailureIsKept)
{
    test::TempDir dir;
    fs::create_directories(dir / "media");
    writeHalves(dir / "media/a.jpg", Qt::red, Qt::blue);
    test::writeFile(dir / "media/broken.jpg", "not a picture");
    test::writeFile(dir / "outside.jpg", test::readFile(dir / "media/a.jpg"));
    CountingCache counting;
    const std::string bundle = dir.path().string();

    ASSERT_TRUE(counting.cache.load({ bundle, "media/a.jpg" }));
    ASSERT_TRUE(counting.cache.load({ bundle, "media/a.jpg" }));
    EXPECT_EQ(counting.decodes, 1);
    // A touched file is another key: decoded again.
    fs::last_write_time(
        dir / "media/a.jpg", fs::last_write_time(dir / "media/a.jpg") + std::chrono::seconds(5));
    ASSERT_TRUE(counting.cache.load({ bundle, "media/a.jpg" }));
    EXPECT_EQ(counting.decodes, 2);

    EXPECT_FALSE(counting.cache.load({ bundle, "media/broken.jpg" }));
    EXPECT_FALSE(counting.cache.load({ bundle, "media/broken.jpg" }));
    EXPECT_EQ(counting.decodes, 4); // tried each time

    // Nothing is read for a missing file, a path out of the lesson, or no lesson.
    for (const PhotoThumbnailKey& key : { PhotoThumbnailKey { bundle, "media/missing.jpg" },
             PhotoThumbnailKey { bundle, "../" + dir.path().filename().string() + "/outside.jpg" },
             PhotoThumbnailKey { bundle, (dir / "outside.jpg").string() },
             PhotoThumbnailKey { std::nullopt, "a.jpg" } })
        EXPECT_FALSE(counting.cache.load(key)) << key.path;
    EXPECT_EQ(counting.decodes, 4);
}

MediaSource source(const std::string& path, std::optional<ExifInfo> exif = {})
{
    MediaSource s;
    s.id = Uuid::random();
    s.path = path;
    s.exif = std::move(exif);
    return s;
}

TEST(PhotoStripModel, RowsFollowTheSourcesAndAClickSetsTheSourceBeforeItIsSent)
{
    test::TempDir dir;
    SessionState session { Clock::system() };
    std::vector<std::optional<Uuid>> sentWith;
    PhotoStripModel strip(session, [&] { sentWith.push_back(session.currentSourceID()); });
    EXPECT_EQ(strip.count(), 0);

    Project project;
    ExifInfo exif;
    exif.aperture = 2.8;
    exif.shutterSeconds = 1.0 / 250;
    exif.iso = 400;
    exif.focalLengthMM = 35;
    exif.camera = "C";
    project.sources = { source("media/a.jpg", exif), source("media/b.mov"), source("media/c.png") };
    session.setBundle(ProjectBundle(dir.path()));
    session.setProject(project);
    ASSERT_EQ(strip.count(), 3);
    EXPECT_EQ(strip.bundlePath(), QString::fromStdString(dir.path().string()));
    auto at = [&](int row, PhotoStripModel::Role role) { return strip.data(strip.index(row), role); };
    EXPECT_EQ(at(1, PhotoStripModel::PathRole).toString(), QStringLiteral("media/b.mov"));
    EXPECT_EQ(
        at(0, PhotoStripModel::CaptionRole).toString(), QStringLiteral("ƒ2.8 · 1/250s · ISO 400 · 35mm · C"));
    EXPECT_EQ(at(1, PhotoStripModel::CaptionRole).toString(), QString());

    strip.show(1);
    strip.show(1); // the same cell again: sent again
    ASSERT_EQ(sentWith.size(), 2u);
    EXPECT_EQ(sentWith[0], project.sources[1].id);
    EXPECT_TRUE(at(1, PhotoStripModel::SelectedRole).toBool());
    EXPECT_FALSE(at(0, PhotoStripModel::SelectedRole).toBool());

    // Chosen elsewhere (the tablet, an opened lesson): the ring follows.
    int changes = 0;
    QObject::connect(&strip, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    session.setCurrentSourceID(project.sources[2].id);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(at(2, PhotoStripModel::SelectedRole).toBool());
    EXPECT_FALSE(at(1, PhotoStripModel::SelectedRole).toBool());

    strip.show(7); // no such row
    EXPECT_EQ(sentWith.size(), 2u);
    session.setProject(std::nullopt);
    EXPECT_EQ(strip.count(), 0);
}

TEST(PhotoStripCard, FiftySourcesScrollWithTheAddTileLast)
{
    test::TempDir dir;
    SessionState session { Clock::system() };
    PhotoStripModel strip(session, [] {});
    Project project;
    for (int i = 0; i < 50; ++i)
        project.sources.push_back(source("media/photo-" + std::to_string(i) + ".jpg"));
    session.setBundle(ProjectBundle(dir.path()));
    session.setProject(project);

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.rootContext()->setContextProperty(QStringLiteral("stripModel"), &strip);
    test::writeFile(dir / "View.qml",
        "import QtQuick\nimport Glyphory.Studio\n"
        "PhotoStripCard { width: 900; strip: stripModel }\n");
    view.setSource(QUrl::fromLocalFile(QString::fromStdString((dir / "View.qml").string())));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.show();
    auto* list = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("photoStrip"));
    ASSERT_TRUE(list);
    EXPECT_EQ(QQmlProperty::read(list, QStringLiteral("count")).toInt(), 50);
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    auto* footer = qvariant_cast<QQuickItem*>(QQmlProperty::read(list, QStringLiteral("footerItem")));
    ASSERT_TRUE(footer);
    const double contentWidth = QQmlProperty::read(list, QStringLiteral("contentWidth")).toDouble();
    // After the 50 cells of 132 with 12 between them, then the tile.
    EXPECT_GE(footer->x(), 50 * 132 + 49 * 12);
    EXPECT_NEAR(footer->x() + footer->width(), contentWidth, 1);
    EXPECT_EQ(QQmlProperty::read(list, QStringLiteral("orientation")).toInt(), Qt::Horizontal);
}

} // namespace
} // namespace glyphory
