#pragma once
// What the lesson screen's "Format", "Camera" and "Shadows" sections show and do, read from the
// screen's preview model: the tiles of each grid with their drawings and selection, the shape
// caption, whether shapes and the size row are offered, the shadow rows' segments. Every control
// queues exactly one operation on the screen's look controller and returns: the look tiles and
// "Format" a saveLook with a LookChange, shapes, size, mirroring and shadows a preview-model
// setter. A choice shows once the model has it, never at the click. Holds no state of its own.
//
// Main thread. Made by QML with its `screen` (or in C++ over a controller); the screen, the
// controller and its model must outlive it.

#include "core/lesson/LookSettings.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>

Q_MOC_INCLUDE("studio/screens/lesson/LessonScreen.h")

namespace glyphory::studio {

class LessonLookController;
class LessonScreen;

// Not final: QML derives its element from it.
class LessonLookOptions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(glyphory::studio::LessonScreen* screen READ screen WRITE setScreen NOTIFY screenChanged)
    Q_PROPERTY(QString aspect READ aspect NOTIFY changed)
    Q_PROPERTY(QVariantList styleTiles READ styleTiles NOTIFY changed)
    Q_PROPERTY(QVariantList cameraTiles READ cameraTiles NOTIFY changed)
    Q_PROPERTY(QVariantList shapeTiles READ shapeTiles NOTIFY changed)
    Q_PROPERTY(bool shapesAvailable READ shapesAvailable NOTIFY changed)
    Q_PROPERTY(QString shapeCaption READ shapeCaption NOTIFY changed)
    Q_PROPERTY(bool showsSize READ showsSize NOTIFY changed)
    Q_PROPERTY(QString selfieSize READ selfieSize NOTIFY changed)
    Q_PROPERTY(bool selfieMirrored READ selfieMirrored NOTIFY changed)
    Q_PROPERTY(bool selfieUpsideDown READ selfieUpsideDown NOTIFY changed)
    Q_PROPERTY(int cardShadow READ cardShadow NOTIFY changed)
    Q_PROPERTY(int inkShadow READ inkShadow NOTIFY changed)

public:
    // The spots offered in the wide format, in tile order; and those at which a shape can be chosen.
    static const std::array<SelfiePlacement, 8> wideCameraSpots;
    static const std::array<SelfiePlacement, 6> floatingSpots;

    explicit LessonLookOptions(QObject* parent = nullptr);
    ~LessonLookOptions() override;

    LessonScreen* screen() const;
    void setScreen(LessonScreen* screen);
    // The queue (and, through it, the model) the sections read and feed.
    void setController(LessonLookController* controller);

    // "wide" or "tall"; the sections below depend on it.
    QString aspect() const;
    // Tiles as {title, diagram (MacLessonDiagram key), selected, op}; `op` goes to activate().
    QVariantList styleTiles() const;
    QVariantList cameraTiles() const;
    QVariantList shapeTiles() const;
    bool shapesAvailable() const;
    QString shapeCaption() const;
    bool showsSize() const;
    QString selfieSize() const; // "small", "medium", "large"
    bool selfieMirrored() const;
    bool selfieUpsideDown() const;
    // The shadow rows' segment: 0 "None", 1 "Normal", 2 "Strong".
    int cardShadow() const;
    int inkShadow() const;

    // Queues the operation of a tile or segment: "aspect:<raw>", "stageStyle:<raw>",
    // "tallStyle:<raw>", "placement:<raw>", "tallLayout:<raw>", "bubble:<spot raw>",
    // "shape:<raw>", "size:<raw>". An unknown text queues nothing.
    Q_INVOKABLE void activate(const QString& op);
    Q_INVOKABLE void setMirrored(bool value);
    Q_INVOKABLE void setUpsideDown(bool value);
    Q_INVOKABLE void setCardShadowChoice(int segment);
    Q_INVOKABLE void setInkShadowChoice(int segment);

Q_SIGNALS:
    void screenChanged();
    void changed();

private:
    void queueShadow(bool card, int segment);

    QPointer<LessonScreen> m_screen;
    QPointer<LessonLookController> m_controller;
    QList<QMetaObject::Connection> m_watch;
};

// The segment a shadow shows: "None" only for exactly none, "Strong" only for exactly strong,
// "Normal" for anything else (soft and values set on the tablet included).
int shadowSegment(const ShadowSettings& shadow);
// The settings a segment writes: none, standard, strong.
ShadowSettings shadowForSegment(int segment);

} // namespace glyphory::studio
