// The selfie look: the framing tables (crop window, kept centre, clamped zoom, the spot in the
// view), the setters' guards, a 20-step camera drag that writes project.json once and only the
// webcam look, two quick saves written in order, and a refused webcam save.

#include "tests/preview/look/LookFixture.h"

#include "core/lesson/ProjectBundle.h"
#include "preview/look/SelfieFraming.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>

namespace glyphory::preview {
namespace {

using test::changedKeys;
using test::writeFile;

void expectRect(const QRectF& r, double x, double y, double w, double h)
{
    EXPECT_NEAR(r.x(), x, 1e-9);
    EXPECT_NEAR(r.y(), y, 1e-9);
    EXPECT_NEAR(r.width(), w, 1e-9);
    EXPECT_NEAR(r.height(), h, 1e-9);
}

TEST(SelfieFraming, CropWindowAndCentre)
{
    const double wide = 16.0 / 9.0;
    const QRectF circle
        = baseWindow(wide, spotAspect(SelfiePlacement::edgeTopLeft, {}, SelfieShape::circle, wide));
    expectRect(circle, 0.21875, 0, 0.5625, 1);
    // No shape: the whole picture.
    expectRect(
        baseWindow(wide, spotAspect(SelfiePlacement::edgeTopLeft, {}, std::nullopt, wide)), 0, 0, 1, 1);
    // A tall spot in a wide picture is cut top and bottom of nothing, left and right of the rest.
    expectRect(baseWindow(1, wide), 0, (1 - 9.0 / 16.0) / 2, 1, 9.0 / 16.0);
    // A side panel takes its own spot's shape, whatever the shape setting.
    expectRect(baseWindow(wide,
                   spotAspect(SelfiePlacement::sidePanel, QRectF(0, 0, 100, 100), SelfieShape::wide, wide)),
        0.21875, 0, 0.5625, 1);

    struct Case {
        const char* name;
        SelfieCrop asked;
        SelfieCrop framed;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        { "zoom 2 at the corner is pulled in", { 2, 0, 0 }, { 2, 0.140625, 0.25 } },
        { "zoom 5 becomes 3", { 5, 0.5, 0.5 }, { 3, 0.5, 0.5 } },
        { "zoom below 1 becomes 1 and the centre stays", { 0.2, 0.9, 0.1 }, { 1, 0.71875, 0.5 } },
        { "non-finite values take the neutral crop's", { nan, nan, INFINITY }, { 1, 0.5, 0.5 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SelfieCrop got = framedCrop(circle, c.asked);
        EXPECT_DOUBLE_EQ(got.zoom, c.framed.zoom);
        EXPECT_DOUBLE_EQ(got.cx, c.framed.cx);
        EXPECT_DOUBLE_EQ(got.cy, c.framed.cy);
    }
}

TEST(SelfieFraming, SpotInAFittedView)
{
    const QSizeF canvas(1920, 1080);
    const QRectF spot(192, 108, 384, 216);
    expectRect(spotInView(spot, canvas, QSizeF(800, 450)), 80, 45, 160, 90);
    expectRect(spotInView(spot, canvas, QSizeF(800, 800)), 80, 45 + 175, 160, 90);
    expectRect(spotInView(spot, canvas, QSizeF(1600, 450)), 80 + 400, 45, 160, 90);
}

// Counts the atomic writes of one file in a folder: each ends in one rename onto its name.
class WriteCounter {
public:
    WriteCounter(const std::filesystem::path& folder, std::string name)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
        , m_name(std::move(name))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO), 0);
    }
    ~WriteCounter() { ::close(m_fd); }
    int count()
    {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return m_count;
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len && m_name == e->name)
                    ++m_count;
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

private:
    int m_fd;
    std::string m_name;
    int m_count = 0;
};

class SelfieLookTest : public test::LookFixture { };

TEST_F(SelfieLookTest, ACameraDragWritesTheWebcamLookOnceAtItsEnd)
{
    auto model = loaded();
    ProjectBundle(m_bundle).updateProject([](Project& p) { p.selfieFlipVertical = true; });
    const nlohmann::json before = project();
    WriteCounter writes(m_bundle, "project.json");
    for (int step = 0; step < 20; ++step)
        model->setSelfieCrop(SelfieCrop { 2, 0.3 + step * 0.01, 0.4 }, false);
    preview::afterQueuedSaves().waitForFinished();
    EXPECT_EQ(writes.count(), 0);
    model->setSelfieCrop(*model->selfieCrop(), true);
    settleLook(*model);
    EXPECT_EQ(writes.count(), 1);

    const nlohmann::json after = project();
    for (const std::string& key : changedKeys(before, after)) {
        static const std::vector<std::string> webcam { "selfieCrop", "selfieMirrored", "selfiePlacement",
            "selfieShape", "selfieSize", "selfieUpsideDown" };
        EXPECT_NE(std::find(webcam.begin(), webcam.end(), key), webcam.end()) << key;
    }
    EXPECT_DOUBLE_EQ(after["selfieCrop"]["zoom"].get<double>(), 2);
    EXPECT_DOUBLE_EQ(after["selfieCrop"]["cx"].get<double>(), model->selfieCrop()->cx);
    EXPECT_EQ(after["selfieMirrored"], false);
    EXPECT_EQ(after["selfieFlipVertical"], true);
    EXPECT_EQ(model->engine()->overrides.crop, model->selfieCrop());
    EXPECT_EQ(m_proxy.starts, 1);
}

TEST_F(SelfieLookTest, TheSelfieRectAndBaseWindowFollowTheFrame)
{
    auto model = loaded();
    const auto spot = model->selfieSpots(true)[model->selfiePlacement()];
    ASSERT_TRUE(spot.has_value());
    const std::optional<QRectF> inView = model->selfieRect(QSizeF(800, 800));
    ASSERT_TRUE(inView.has_value());
    const double s = 800.0 / 1920.0;
    EXPECT_NEAR(inView->y(), spot->y() * s + 175, 1e-9);
    EXPECT_NEAR(inView->width(), spot->width() * s, 1e-9);

    // The sample's camera is 4:3; a circle takes its middle square.
    model->setSelfieShape(SelfieShape::circle);
    expectRect(model->selfieBaseWindow(), 0.125, 0, 0.75, 1);
    EXPECT_EQ(model->engine()->overrides.shape, SelfieShape::circle);
}

TEST_F(SelfieLookTest, SettersKeepToTheirGuards)
{
    {
        LessonPreviewModel empty;
        empty.setSelfieMirrored(true);
        EXPECT_FALSE(empty.selfieMirrored()); // nothing loaded: not even the field
    }
    auto model = loaded();
    QCoro::waitFor(model->setSelfiePlacement(SelfiePlacement::sidePanel));
    settleLook(*model);
    EXPECT_EQ(project()["selfiePlacement"], "sidePanel");
    const SelfieSize size = model->selfieSize();
    const SelfieSize other = size == SelfieSize::large ? SelfieSize::small : SelfieSize::large;
    model->setSelfieSize(other);
    EXPECT_EQ(model->selfieSize(), size); // a wide side panel has its own size
    model->setSelfieShape(SelfieShape::wide);
    EXPECT_FALSE(model->selfieShape().has_value());

    QCoro::waitFor(model->setAspect(LessonAspect::tall));
    settleLook(*model);
    model->setSelfieSize(other);
    EXPECT_EQ(model->selfieSize(), other);
    EXPECT_EQ(model->engine()->overrides.size, other);
    model->setSelfieShape(SelfieShape::wide);
    EXPECT_FALSE(model->selfieShape().has_value()); // a side panel in either aspect
    settleLook(*model);
}

TEST_F(SelfieLookTest, QuickSavesAreAllWrittenAndARefusedOneIsShown)
{
    auto model = loaded();
    model->setSelfieMirrored(true);
    model->setSelfieUpsideDown(true);
    settleLook(*model);
    EXPECT_EQ(project()["selfieMirrored"], true);
    EXPECT_EQ(project()["selfieUpsideDown"], true);
    EXPECT_TRUE(model->saveError().isEmpty());
    EXPECT_EQ(m_proxy.starts, 1); // only the newest outcome restarts the proxy movie

    writeFile(m_bundle / "journal.jsonl", "x\n");
    model->setSelfieMirrored(false);
    settleLook(*model);
    EXPECT_EQ(model->saveError().toStdString(),
        "Could not save webcam settings: The lesson at " + m_bundle.string()
            + " has an unfinished recording.");
    EXPECT_FALSE(model->selfieMirrored()); // the preview keeps the change
    EXPECT_EQ(m_proxy.starts, 1);
}

} // namespace
} // namespace glyphory::preview
