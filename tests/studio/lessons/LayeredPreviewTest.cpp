// The layered preview in a real QML window: the proxy movie's frame fills the item whatever
// its shape, else the model's rendered frame shows, else nothing; dropping the proxy player
// switches back at the next frame.

#include "preview/engine/MoviePlayer.h"
#include "preview/engine/PreviewClock.h"
#include "preview/model/LessonPreviewModel.h"
#include "studio/screens/lessons/LessonLayeredPreview.h"
#include "tests/preview/PreviewLessons.h"
#include "tests/preview/PreviewWait.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>

#include <gtest/gtest.h>

namespace glyphory::studio {
namespace {

using test::TempDir;
using test::waitUntil;

// Each channel may be off by up to 24, which absorbs the loss of video coding and colour
// conversion: a red of 231 still counts as 255, one of 230 does not. Alpha is ignored.
bool near(QColor a, QColor b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Members are destroyed in reverse order, so the view goes before the model its QML context points
// to, and the model before its clock.
class LayeredPreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Red with a green top-left and a blue bottom-right corner square.
        const auto r = test::runProcess("ffmpeg",
            { "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:size=320x180:rate=30:d=2", "-vf",
                "drawbox=x=0:y=0:w=48:h=48:color=lime:t=fill,drawbox=x=272:y=132:w=48:h=48:color=blue:t=fill",
                "-c:v", "libx264", "-pix_fmt", "yuv444p", m_movie.string() });
        ASSERT_EQ(r.exitCode, 0) << r.err;
        writeQml();
        m_view.setColor(Qt::black);
        // Set before the source is loaded, because the QML binds its model to this name as it is
        // created.
        m_view.rootContext()->setContextProperty(QStringLiteral("previewModel"), &m_model);
        // The root follows the window and the preview fills the root, so the size given to grab()
        // is the shape of the item.
        m_view.setResizeMode(QQuickView::SizeRootObjectToView);
        m_view.setSource(QUrl::fromLocalFile(QString::fromStdString((m_dir / "View.qml").string())));
        ASSERT_EQ(m_view.status(), QQuickView::Ready);
        m_item = m_view.rootObject()->findChild<LessonLayeredPreview*>(QStringLiteral("layers"));
        ASSERT_NE(m_item, nullptr);
    }
    // The object name is what SetUp searches for, and previewModel must match the context
    // property.
    void writeQml()
    {
        test::writeFile(m_dir / "View.qml",
            "import QtQuick\nimport Glyphory.Studio\n"
            "Item { LessonLayeredPreview { objectName: \"layers\"; anchors.fill: parent; model: previewModel "
            "} }\n");
    }
    QImage grab(int w, int h)
    {
        m_view.resize(w, h);
        m_view.show();
        // Lets the resize and any pending update reach the window before its pixels are read.
        test::settle();
        return m_view.grabWindow();
    }
    // The four corners (3 px in) and the centre of a grab.
    static std::vector<QColor> probes(const QImage& g)
    {
        // The last valid indices, not the sizes: a grab 400 wide is probed at x = 3 and x = 396.
        // The tests index the result as top-left, top-right, bottom-left, bottom-right, centre.
        const int w = g.width() - 1, h = g.height() - 1;
        return { g.pixelColor(3, 3), g.pixelColor(w - 3, 3), g.pixelColor(3, h - 3),
            g.pixelColor(w - 3, h - 3), g.pixelColor(w / 2, h / 2) };
    }

    TempDir m_dir;
    std::filesystem::path m_movie = m_dir / "proxy.mp4";
    preview::VirtualPreviewClock m_clock;
    preview::PlaybackMixer m_mixer;
    preview::LessonPreviewModel m_model { preview::PreviewCollaborators { .clock = &m_clock } };
    QQuickView m_view;
    LessonLayeredPreview* m_item = nullptr;
};

TEST_F(LayeredPreviewTest, ShowsTheProxyFrameElseTheRenderedFrameElseNothing)
{
    // Nothing yet: the window's own black.
    for (const QColor c : probes(grab(400, 300)))
        EXPECT_TRUE(near(c, Qt::black)) << c.name().toStdString();

    QCoro::waitFor(m_model.load(
        test::bareLesson(m_dir.path(), 20, "Twenty"), RenderOptions::Orientation::landscape, true));
    // The load can complete before the first frame is rendered, so the image is waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] { return !m_model.image().isNull(); }));
    // Kept from before the proxy is installed, as the reference for the check after it is dropped.
    const QImage rendered = m_model.image();
    const QColor renderedCentre = rendered.pixelColor(rendered.width() / 2, rendered.height() / 2);
    EXPECT_TRUE(near(probes(grab(400, 300)).back(), renderedCentre));

    auto player = std::make_shared<preview::MoviePlayer>(m_movie, m_mixer, m_clock);
    m_model.installProxyPlayer(player);
    ASSERT_TRUE(waitUntil([&] { return !player->latestFrame().isNull(); }, 30));
    // Stretched to fill at two shapes: the corner squares sit in the item's corners.
    for (const QSize size : { QSize(400, 300), QSize(160, 240) }) {
        // Neither shape is the movie's 16:9, so a picture fitted with bars would miss the corners.
        // Stretched to 400x300 the 48-pixel squares become 60x80, to 160x240 they become 24x64,
        // and the probes 3 px in hit them at both sizes.
        SCOPED_TRACE(size.width());
        const auto p = probes(grab(size.width(), size.height()));
        EXPECT_TRUE(near(p[0], QColor(0, 255, 0))) << p[0].name().toStdString();
        EXPECT_TRUE(near(p[1], Qt::red)) << p[1].name().toStdString();
        EXPECT_TRUE(near(p[2], Qt::red)) << p[2].name().toStdString();
        EXPECT_TRUE(near(p[3], Qt::blue)) << p[3].name().toStdString();
        EXPECT_TRUE(near(p[4], Qt::red)) << p[4].name().toStdString();
    }

    // The test still holds the player and its last frame, so the switch back has to come from the
    // model letting go of it.
    m_model.dropProxyPlayer();
    const auto p = probes(grab(400, 300));
    EXPECT_TRUE(near(p.back(), renderedCentre)) << p.back().name().toStdString();
    EXPECT_FALSE(near(p[0], QColor(0, 255, 0)));
}

} // namespace
} // namespace glyphory::studio
