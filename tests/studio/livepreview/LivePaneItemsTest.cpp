// The live preview screen in a real (offscreen) window: the QML view loads over the model, and a
// pane repaints on the 33 ms clock only while it holds a dashed, mistake or pointer stroke, each
// pane deciding over its own strokes.

#include "studio/screens/preview/LivePaneItems.h"
#include "studio/screens/preview/LivePreviewModel.h"

#include "studio/session/SessionState.h"

#include "tests/preview/PreviewWait.h"
#include "tests/support/TestSupport.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>

#include <gtest/gtest.h>

namespace glyphory::studio {
namespace {

StrokeRef stroke(Uuid source, Pane pane, std::string pen, bool pointer = false)
{
    return std::make_shared<Stroke>(Stroke::make(Uuid::random(), source,
        { { 0, 0.1, 0.5, 1, {}, {} }, { 1, 0.9, 0.5, 1, {}, {} } }, ColourRole::neutral,
        { std::move(pen), 0.01, 1, "#000000" }, StrokeOrigin::iPadApp, pointer, pane));
}

TEST(LivePaneItems, ViewLoadsAndPanesAnimateOnlyForMovingInk)
{
    test::TempDir dir;
    SessionState session { Clock::system() };
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.rootContext()->setContextProperty(QStringLiteral("liveSession"), &session);
    test::writeFile(dir / "View.qml",
        "import QtQuick\nimport Glyphory.Studio\n"
        "LivePreviewView { width: 1060; height: 612; session: liveSession }\n");
    view.setSource(QUrl::fromLocalFile(QString::fromStdString((dir / "View.qml").string())));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.show();
    auto* source = view.rootObject()->findChild<LiveSourcePaneItem*>(QStringLiteral("liveSourcePane"));
    auto* notes = view.rootObject()->findChild<LiveNotePageItem*>(QStringLiteral("liveNotesPane"));
    ASSERT_TRUE(source && notes);
    EXPECT_DOUBLE_EQ(source->width(), 650); // 0.65 of (1060 − 2 × 24 − 12)
    EXPECT_DOUBLE_EQ(notes->width(), 350);

    Project project;
    MediaSource photo;
    photo.id = Uuid::random();
    photo.path = "media/p.png";
    photo.kind = SourceKind::photo;
    project.sources = { photo };
    session.setProject(project);
    session.setCurrentSourceID(photo.id);
    const Uuid page = Uuid::random();
    session.appendStroke(stroke(Uuid::random(), NotePane { page }, "pen"));
    EXPECT_FALSE(notes->animating());
    session.appendStroke(stroke(Uuid::random(), NotePane { page }, "pen", true));
    EXPECT_TRUE(notes->animating());
    EXPECT_FALSE(source->animating()); // the pointer is on the note page only
    session.appendStroke(stroke(photo.id, PhotoPane {}, "dashed"));
    EXPECT_TRUE(source->animating());
    session.setStrokes({});
    EXPECT_FALSE(source->animating());
    EXPECT_FALSE(notes->animating());
}

} // namespace
} // namespace glyphory::studio
