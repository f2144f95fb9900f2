#pragma once
// The persistent layer tree every stage frame is composed on, with the image it is drawn into.
// The compositor builds one rig per canvas size, pixel scale and clean flag and keeps it while
// those stay the same; every frame the pose sets the contents, geometry, transforms, opacity
// and visibility of its layers, then draw() renders the tree.
//
// Below `root` every layer works in canvas points; `root` scales them onto the pixel-sized
// target. Image layers carry flipY() so their images come out upright (see RigLayer.h).
// A rig belongs to one compositor and is touched only by the thread rendering with it.

#include "render/stage/rig/CpuBackend.h"
#include "render/stage/rig/DisplayList.h"
#include "render/stage/rig/RigLayer.h"

#include <QImage>
#include <QSize>
#include <QSizeF>

#include <memory>
#include <vector>

namespace glyphory {

class RowPool;

class StageRig {
public:
    // Absent when the target image cannot be made (size out of range or out of memory).
    static std::unique_ptr<StageRig> make(bool clean, QSizeF size, double scale, RowPool& pool);

    // Grows the stroke plane pool to at least `count`; new poses go directly below loupePose.
    void ensureStrokeLayers(std::size_t count);

    // The tree as it stands, flattened for a backend.
    DisplayList displayList() const;
    // Draws the tree into the rig's own image (`texture`).
    bool draw();
    // Draws the tree into `target` (premultiplied ARGB32 of pixelSize), e.g. a writer's buffer.
    bool drawInto(QImage& target);

    // The layers, in the roles the pose gives them.
    RigLayer* pixelRoot;
    RigLayer* root;
    RigLayer* world;
    RigLayer* presenter;
    RigLayer* overlay;
    RigLayer* cleanCard;
    RigLayer* cleanNotes;
    RigLayer* photoInkSheet;
    RigLayer* flatBase;
    RigLayer* flatNotes;
    RigLayer* cardPose;
    RigLayer* card;
    RigLayer* canvasPose; // a transform layer
    RigLayer* canvasPage;
    RigLayer* canvasShadow;
    RigLayer* canvasInk;
    RigLayer* swipePose;
    RigLayer* swipeCard;
    RigLayer* glowPose;
    std::vector<RigLayer*> strokePoses;
    std::vector<RigLayer*> strokes;
    RigLayer* flatSelfie;
    RigLayer* loupePose;
    RigLayer* loupe;
    RigLayer* notesPose;
    RigLayer* notesPane;
    RigLayer* notesInk;
    RigLayer* notesReflectionPose;
    RigLayer* notesReflection;
    RigLayer* flatLoupe;
    RigLayer* selfiePose;
    RigLayer* selfie;
    RigLayer* selfieReflectionPose;
    RigLayer* selfieReflection;
    RigLayer* selfieGlowPose;
    RigLayer* selfieGlow;
    RigLayer* glow;
    RigLayer* reflectionPose;
    RigLayer* reflection;
    RigLayer* vignette;
    RigLayer* grain;

    QImage texture; // the render target, pixelSize, premultiplied ARGB32
    const QSizeF size;
    const double scale;
    const bool clean;
    const QSize pixelSize;

private:
    StageRig(bool clean, QSizeF size, double scale, QSize pixelSize, RowPool& pool);
    RigLayer* make(const char* name, bool transformLayer = false)
    {
        return m_arena.make(name, transformLayer);
    }
    RigLayer* cardGroupParent() const { return clean ? cleanCard : world; }

    LayerArena m_arena;
    CpuBackend m_backend;
};

// The sRGB stage background of a rig before the pose sets one.
QColor defaultStageColour();

} // namespace glyphory
