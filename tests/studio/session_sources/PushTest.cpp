// The picture sent to the tablet: upright, at most 2048 pixels, JPEG of quality 80; a web page cut
// to what the tablet shows; nothing for canvases, for sources no longer current, or for files
// outside the lesson.

#include "tests/studio/session_sources/SourcesFixture.h"

#include "core/webpage/WebPageWindow.h"

namespace glyphory::test {

namespace fs = std::filesystem;

namespace {

QImage decoded(const Bytes& jpeg)
{
    QImage image;
    image.loadFromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPEG");
    return image;
}

MediaSource sourceAt(const std::string& path, std::optional<SourceKind> kind = std::nullopt)
{
    MediaSource s;
    s.id = Uuid::random();
    s.path = path;
    s.kind = kind;
    return s;
}

} // namespace

TEST(SourcePush, UprightJpegOfQuality80WithinTheLimit)
{
    if (runProcess("exiftool", { "-ver" }).exitCode != 0)
        GTEST_SKIP() << "exiftool missing";
    SourcesDesk desk;
    SessionController& s = *desk.session;
    // Landscape pixels that a camera held upright marked with orientation 6.
    const fs::path photo = desk.dir / "turned.jpg";
    bandedPicture(photo, 4000, 3000, { Qt::red, Qt::green, Qt::blue });
    ASSERT_EQ(
        runProcess("exiftool", { "-q", "-overwrite_original", "-Orientation#=6", photo.string() }).exitCode,
        0);
    s.importPhotos(std::vector<fs::path> { photo });
    const auto jpeg = waitFor(s.pushCurrentSourceToIPad());
    ASSERT_TRUE(jpeg);
    writeFile(desk.dir / "sent.jpg", std::string(jpeg->begin(), jpeg->end()));
    const auto r = runProcess("identify", { "-format", "%m %w %h %Q", (desk.dir / "sent.jpg").string() });
    EXPECT_EQ(r.out, "JPEG 1536 2048 80");
    // Turned a quarter clockwise: the top band (red) is now on the right.
    const QImage image = decoded(*jpeg);
    EXPECT_GT(qRed(image.pixel(1500, 1000)), 200);
    EXPECT_GT(qBlue(image.pixel(30, 1000)), 200);
    EXPECT_FALSE(s.lastError());
}

TEST(SourcePush, NothingForCanvasesStaleSourcesAndFilesOutside)
{
    SourcesDesk desk;
    SessionController& s = *desk.session;
    fs::create_directories(desk.dir / "outside");
    bandedPicture(desk.dir / "outside" / "x.png", 40, 30, { Qt::red });
    bandedPicture(desk.media() / "in.png", 40, 30, { Qt::blue });
    const MediaSource canvas = sourceAt("media/c-canvas.json", SourceKind::canvas);
    const MediaSource escaping = sourceAt("../outside/x.png");
    const MediaSource inside = sourceAt("media/in.png");
    const MediaSource other = sourceAt("media/in.png");
    s.changeProject([&](Project& p) { p.sources = { canvas, escaping, inside, other }; });

    s.setCurrentSourceID(canvas.id);
    EXPECT_FALSE(waitFor(s.pushCurrentSourceToIPad()));
    EXPECT_FALSE(s.lastError());

    // A lesson naming a file outside its bundle: nothing of it is read or sent.
    s.setCurrentSourceID(escaping.id);
    EXPECT_FALSE(waitFor(s.pushCurrentSourceToIPad()));
    EXPECT_EQ(s.lastError(), "Could not send photo to iPad: The operation couldn't be completed.");

    // Changed while the picture was made: neither the picture nor a failure counts.
    s.setLastError(std::nullopt);
    s.setCurrentSourceID(inside.id);
    auto stale = s.pushCurrentSourceToIPad();
    s.setCurrentSourceID(escaping.id);
    auto staleFailure = s.pushCurrentSourceToIPad();
    s.setCurrentSourceID(other.id);
    const auto staleResult = waitFor(stale);
    EXPECT_FALSE(staleResult) << (staleResult ? staleResult->size() : 0) << " current "
                              << s.currentSourceID()->toString() << " inside " << inside.id.toString();
    EXPECT_FALSE(waitFor(staleFailure));
    EXPECT_FALSE(s.lastError());
    EXPECT_TRUE(waitFor(s.pushCurrentSourceToIPad()));
}

TEST(SourcePush, WebPageCutToTheTabletsWindow)
{
    SourcesDesk desk;
    SessionController& s = *desk.session;
    // A 1000-point page in one picture of ten bands, 100 points each.
    bandedPicture(desk.media() / "page.png", 200, 1000,
        { Qt::black, Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta, Qt::gray, Qt::white,
            Qt::darkRed });
    MediaSource web = sourceAt("media/page.png", SourceKind::web);
    web.pageHeight = 1000;
    MediaSource flat = sourceAt("media/page.png", SourceKind::web); // no page height: the whole picture
    s.changeProject([&](Project& p) { p.sources = { web, flat }; });
    s.setCurrentSourceID(web.id);

    auto whole = waitFor(s.pushCurrentSourceToIPad());
    ASSERT_TRUE(whole);
    EXPECT_EQ(decoded(*whole).size(), QSize(200, 1000));

    s.putLiveWebScroll(WebScrollSample { 0, web.id, 300, 200 });
    const auto cut = waitFor(s.pushCurrentSourceToIPad());
    ASSERT_TRUE(cut);
    const QImage image = decoded(*cut);
    ASSERT_EQ(image.size(), QSize(200, 200));
    EXPECT_GT(qBlue(image.pixel(100, 50)), 200); // band 3
    EXPECT_GT(qRed(image.pixel(100, 150)), 200); // band 4, yellow
    EXPECT_GT(qGreen(image.pixel(100, 150)), 200);

    s.setCurrentSourceID(flat.id);
    const auto picture = waitFor(s.pushCurrentSourceToIPad());
    ASSERT_TRUE(picture);
    EXPECT_EQ(decoded(*picture).size(), QSize(200, 1000));
}

TEST(WebPageWindow, TheWindowTheTabletShows)
{
    struct Case {
        std::optional<WebScrollSample> sample;
        double pageHeight;
        WebPageWindow want;
    };
    const Uuid id = numberedID(7);
    const std::vector<Case> cases {
        { std::nullopt, 5000, { 0, 5000 } }, { WebScrollSample { 0, id, 1200.5, 800 }, 5000, { 1201, 800 } },
        { WebScrollSample { 0, id, 4800, 800 }, 5000, { 4200, 800 } }, // kept on the page
        { WebScrollSample { 0, id, -40, 800 }, 5000, { 0, 800 } },
        { WebScrollSample { 0, id, 10, 0.2 }, 5000, { 10, 1 } }, // at least 1 tall
        { WebScrollSample { 0, id, 10, 9000 }, 5000, { 0, 5000 } }, // at most the page
    };
    for (const Case& c : cases)
        EXPECT_EQ(webPageVisibleWindow(c.sample, c.pageHeight), c.want) << c.want.top;
}

} // namespace glyphory::test
