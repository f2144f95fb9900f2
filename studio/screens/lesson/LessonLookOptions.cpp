/*
 * Turns the preview model's current look into tiles and values for the lesson screen, and turns
 * the user's choices back into queued operations. Each tile carries an op text, and activate
 * parses that same text when the tile is chosen. Choices about format, style and camera spot
 * become a LookChange saved through the controller, while shape, size, mirroring and shadows call
 * the model's setters from the same queue. The model's change signals are all forwarded to one
 * changed signal, which makes the tiles and values be read again.
 */
#include "studio/screens/lesson/LessonLookOptions.h"

#include "core/lesson/LookChange.h"
#include "preview/model/LessonPreviewModel.h"
#include "studio/screens/lesson/LessonLookController.h"
#include "studio/screens/lesson/LessonScreen.h"
#include "studio/screens/lesson/MacLessonDiagram.h"

#include <algorithm>

namespace glyphory::studio {

namespace {

template<class E> QString raw(E v)
{
    return QString::fromUtf8(json::rawValue(v));
}
// The length is passed on because a string_view need not end in a zero byte.
QString text(std::string_view v)
{
    return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

// The part of op before the colon must be one of the kinds activate compares against, and the part
// after it a raw value that enumFromRaw reads back. A tile with any other op is shown but does
// nothing when chosen.
QVariantMap tile(const QString& title, const MacLessonDiagram& diagram, bool selected, const QString& op)
{
    return { { QStringLiteral("title"), title }, { QStringLiteral("diagram"), diagram.key() },
        { QStringLiteral("selected"), selected }, { QStringLiteral("op"), op } };
}

} // namespace

const std::array<SelfiePlacement, 8> LessonLookOptions::wideCameraSpots { SelfiePlacement::edgeTopLeft,
    SelfiePlacement::edgeTopRight, SelfiePlacement::edgeBottomLeft, SelfiePlacement::edgeBottomRight,
    SelfiePlacement::seamTop, SelfiePlacement::seamBottom, SelfiePlacement::sidePanel,
    SelfiePlacement::sidePanelFull };
// The first six entries of wideCameraSpots, without the two side panels. A new floating spot has
// to be added to both arrays, or its tile appears with the shapes unavailable.
const std::array<SelfiePlacement, 6> LessonLookOptions::floatingSpots { SelfiePlacement::edgeTopLeft,
    SelfiePlacement::edgeTopRight, SelfiePlacement::edgeBottomLeft, SelfiePlacement::edgeBottomRight,
    SelfiePlacement::seamTop, SelfiePlacement::seamBottom };

int shadowSegment(const ShadowSettings& shadow)
{
    // Compares whole settings, so a shadow that differs from strong in one value shows as segment
    // 1. Choosing segment 1 then replaces those values with the standard ones.
    if (shadow == ShadowSettings::none)
        return 0;
    if (shadow == ShadowSettings::strong)
        return 2;
    return 1;
}

ShadowSettings shadowForSegment(int segment)
{
    // Clamps at both ends: -1 gives none and 5 gives strong. queueShadow refuses such numbers
    // before it gets here, so the clamping matters only to other callers.
    if (segment <= 0)
        return ShadowSettings::none;
    return segment >= 2 ? ShadowSettings::strong : ShadowSettings::standard;
}

LessonLookOptions::LessonLookOptions(QObject* parent)
    : QObject(parent)
{ }

LessonLookOptions::~LessonLookOptions() = default;

LessonScreen* LessonLookOptions::screen() const
{
    return m_screen;
}

void LessonLookOptions::setScreen(LessonScreen* screen)
{
    if (m_screen == screen)
        return;
    m_screen = screen;
    // The controller is switched before screenChanged goes out, so whoever handles that signal
    // already reads the new screen's look. A null screen clears the controller, and the getters
    // fall back to their empty values.
    setController(screen ? &screen->controller() : nullptr);
    Q_EMIT screenChanged();
}

void LessonLookOptions::setController(LessonLookController* controller)
{
    if (m_controller == controller)
        return;
    // The connections are kept one by one because the old controller may already be gone, and its
    // model could then no longer be asked for. Left connected, an old model that still lives would
    // go on triggering changed.
    for (const auto& c : std::as_const(m_watch))
        disconnect(c);
    m_watch.clear();
    m_controller = controller;
    if (controller) {
        using M = preview::LessonPreviewModel;
        auto* model = &controller->model();
        // Every look property the sections read rebuilds them.
        for (auto signal : { &M::aspectChanged, &M::stageStyleChanged, &M::tallStyleChanged,
                 &M::tallLayoutChanged, &M::selfiePlacementChanged, &M::selfieShapeChanged,
                 &M::selfieSizeChanged, &M::selfieMirroredChanged, &M::selfieUpsideDownChanged,
                 &M::cardShadowChanged, &M::inkShadowChanged })
            m_watch.append(connect(model, signal, this, &LessonLookOptions::changed));
    }
    // Sent for a null controller too, so the tiles of the previous lesson are cleared from view.
    Q_EMIT changed();
}

QString LessonLookOptions::aspect() const
{
    return m_controller ? raw(m_controller->model().aspect()) : QStringLiteral("wide");
}

QVariantList LessonLookOptions::styleTiles() const
{
    QVariantList out;
    if (!m_controller)
        return out;
    const auto& m = m_controller->model();
    // The two formats keep separate styles in the model, so switching the format shows the other
    // style's selection and leaves the first one as it was.
    if (m.aspect() == LessonAspect::wide) {
        static const std::pair<StageStyle, const char*> styles[] = { { StageStyle::flat, "Flat" },
            { StageStyle::openBook, "Open book" }, { StageStyle::dolly, "Dolly" } };
        for (const auto& [style, title] : styles)
            out.append(tile(tr(title), { MacLessonDiagram::WideLook { style } }, m.stageStyle() == style,
                QStringLiteral("stageStyle:") + raw(style)));
    } else {
        static const std::pair<TallStyle, const char*> styles[]
            = { { TallStyle::flat, "Framed" }, { TallStyle::bare, "Edge to edge" } };
        for (const auto& [style, title] : styles)
            out.append(tile(tr(title), { MacLessonDiagram::TallLook { style } }, m.tallStyle() == style,
                QStringLiteral("tallStyle:") + raw(style)));
    }
    return out;
}

QVariantList LessonLookOptions::cameraTiles() const
{
    QVariantList out;
    if (!m_controller)
        return out;
    const auto& m = m_controller->model();
    if (m.aspect() == LessonAspect::wide) {
        for (const auto spot : wideCameraSpots)
            out.append(tile(text(displayName(spot)), { MacLessonDiagram::WideCamera { spot } },
                m.selfiePlacement() == spot, QStringLiteral("placement:") + raw(spot)));
        return out;
    }
    for (const auto layout : { TallLayout::camTop, TallLayout::camBottom })
        out.append(tile(text(displayName(layout)), { MacLessonDiagram::TallCamera { layout, std::nullopt } },
            m.tallLayout() == layout, QStringLiteral("tallLayout:") + raw(layout)));
    // The placement is one value shared by both formats, so a bubble tile also needs the bubble
    // layout to count as selected. With camTop and edgeTopLeft only the camTop tile is selected;
    // with bubble and seamTop none of the six is, since the seam spots are not offered here.
    for (const auto spot : { SelfiePlacement::edgeTopLeft, SelfiePlacement::edgeTopRight,
             SelfiePlacement::edgeBottomLeft, SelfiePlacement::edgeBottomRight })
        out.append(
            tile(text(displayName(spot)), { MacLessonDiagram::TallCamera { TallLayout::bubble, spot } },
                m.tallLayout() == TallLayout::bubble && m.selfiePlacement() == spot,
                QStringLiteral("bubble:") + raw(spot)));
    return out;
}

QVariantList LessonLookOptions::shapeTiles() const
{
    QVariantList out;
    if (!m_controller)
        return out;
    const auto shape = m_controller->model().selfieShape();
    for (const auto s : json::allCases<SelfieShape>())
        out.append(tile(text(displayName(s)), { MacLessonDiagram::Shape { s } }, shape == s,
            QStringLiteral("shape:") + raw(s)));
    return out;
}

bool LessonLookOptions::shapesAvailable() const
{
    if (!m_controller)
        return false;
    // In the tall format the layout alone decides, whatever the placement is. In the wide format
    // the placement decides: seamTop allows shapes, sidePanel does not.
    const auto& m = m_controller->model();
    if (m.aspect() == LessonAspect::tall)
        return m.tallLayout() == TallLayout::bubble;
    return std::ranges::find(floatingSpots, m.selfiePlacement()) != floatingSpots.end();
}

QString LessonLookOptions::shapeCaption() const
{
    return shapesAvailable() ? tr("Shape") : tr("Shape · pick a floating spot to use shapes");
}

bool LessonLookOptions::showsSize() const
{
    if (!m_controller)
        return false;
    const auto& m = m_controller->model();
    if (m.aspect() == LessonAspect::tall)
        return m.tallLayout() == TallLayout::bubble;
    return !isSidePanel(m.selfiePlacement());
}

QString LessonLookOptions::selfieSize() const
{
    return m_controller ? raw(m_controller->model().selfieSize()) : QString();
}
bool LessonLookOptions::selfieMirrored() const
{
    return m_controller && m_controller->model().selfieMirrored();
}
bool LessonLookOptions::selfieUpsideDown() const
{
    return m_controller && m_controller->model().selfieUpsideDown();
}
int LessonLookOptions::cardShadow() const
{
    return m_controller ? shadowSegment(m_controller->model().cardShadow()) : 0;
}
int LessonLookOptions::inkShadow() const
{
    return m_controller ? shadowSegment(m_controller->model().inkShadow()) : 0;
}

void LessonLookOptions::activate(const QString& op)
{
    if (!m_controller)
        return;
    // Splits at the first colon: "aspect:wide" has it at 6, giving the kind "aspect" and the value
    // "wide". A text without a colon gives -1 and one that starts with a colon gives 0, and both
    // are dropped.
    const auto colon = op.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return;
    const QString kind = op.left(colon);
    const std::string value = op.mid(colon + 1).toStdString();
    auto& controller = (*m_controller);
    QPointer<LessonLookController> queue(&controller);
    QPointer<preview::LessonPreviewModel> model(&m_controller->model());

    // A tile that writes the project: the queue saves it and re-applies the saved look.
    std::optional<LookChange> change;
    // A value that enumFromRaw does not know leaves change empty. The code then falls through to
    // the shape and size checks, matches neither, and queues nothing.
    if (kind == QLatin1String("aspect")) {
        if (auto v = json::enumFromRaw<LessonAspect>(value))
            change.emplace().look.aspect = v;
    } else if (kind == QLatin1String("stageStyle")) {
        if (auto v = json::enumFromRaw<StageStyle>(value))
            change.emplace().look.stageStyle = v;
    } else if (kind == QLatin1String("tallStyle")) {
        if (auto v = json::enumFromRaw<TallStyle>(value))
            change.emplace().look.tallStyle = v;
    } else if (kind == QLatin1String("placement")) {
        if (auto v = json::enumFromRaw<SelfiePlacement>(value))
            change.emplace().look.placement = v;
    } else if (kind == QLatin1String("tallLayout")) {
        if (auto v = json::enumFromRaw<TallLayout>(value))
            change.emplace().look.tallLayout = v;
    } else if (kind == QLatin1String("bubble")) {
        // The layout and the spot go into one change, so a single write and reload carries both.
        // Queued as two operations, the preview would pass through the bubble layout at the old
        // spot.
        if (auto v = json::enumFromRaw<SelfiePlacement>(value)) {
            change.emplace().look.tallLayout = TallLayout::bubble;
            change->look.placement = v;
        }
    }
    if (change) {
        // The operation runs later from the event loop, so it holds its own copy of the change and
        // a QPointer to the controller, never a reference to this function's locals.
        controller.enqueue([queue, change = *change]() -> QCoro::Task<void> {
            if (!queue)
                co_return;
            QCoro::Task<void> saving = queue->saveLook(change);
            co_await std::move(saving);
        });
        return;
    }
    // The camera look's setters save it themselves.
    if (kind == QLatin1String("shape")) {
        if (auto v = json::enumFromRaw<SelfieShape>(value))
            controller.enqueue([model, v = *v]() -> QCoro::Task<void> {
                if (model)
                    model->setSelfieShape(v);
                // The setter is not awaited, but the co_return makes the lambda a coroutine, and
                // that is what yields the task the queue awaits.
                co_return;
            });
    } else if (kind == QLatin1String("size")) {
        if (auto v = json::enumFromRaw<SelfieSize>(value))
            controller.enqueue([model, v = *v]() -> QCoro::Task<void> {
                if (model)
                    model->setSelfieSize(v);
                co_return;
            });
    }
}

// Queued although it only calls a setter, so that it takes its turn after the saves and loads
// already waiting. The model is held by QPointer because it may be gone when that turn comes.
void LessonLookOptions::setMirrored(bool value)
{
    if (!m_controller)
        return;
    (*m_controller).enqueue([model = QPointer(&m_controller->model()), value]() -> QCoro::Task<void> {
        if (model)
            model->setSelfieMirrored(value);
        co_return;
    });
}

// Works as setMirrored does, and the two are separate operations: flipping both switches queues
// two, applied in the order they were flipped.
void LessonLookOptions::setUpsideDown(bool value)
{
    if (!m_controller)
        return;
    (*m_controller).enqueue([model = QPointer(&m_controller->model()), value]() -> QCoro::Task<void> {
        if (model)
            model->setSelfieUpsideDown(value);
        co_return;
    });
}

void LessonLookOptions::setCardShadowChoice(int segment)
{
    queueShadow(true, segment);
}
void LessonLookOptions::setInkShadowChoice(int segment)
{
    queueShadow(false, segment);
}

void LessonLookOptions::queueShadow(bool card, int segment)
{
    // Out-of-range segments are refused rather than clamped, so 3 queues nothing while 2 queues
    // the strong shadow. The segment is turned into settings now, and the operation carries only
    // the result.
    if (!m_controller || segment < 0 || segment > 2)
        return;
    (*m_controller)
        .enqueue([model = QPointer(&m_controller->model()), card,
                     value = shadowForSegment(segment)]() -> QCoro::Task<void> {
            if (!model)
                co_return;
            // Unlike the shape and mirroring setters, these return a task. It is awaited so that
            // the next operation starts only after the shadow has been applied.
            QCoro::Task<void> apply = card ? model->setCardShadow(value) : model->setInkShadow(value);
            co_await std::move(apply);
        });
}

} // namespace glyphory::studio
