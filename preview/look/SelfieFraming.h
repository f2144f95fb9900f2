#pragma once
// The geometry of framing the camera picture: which part of the selfie image fills its spot at
// zoom 1, where a requested crop may sit, and where a spot lands in a view that shows the canvas
// fitted and centred. Pure functions on values; any thread.

#include "core/lesson/LookSettings.h"

#include <QRectF>
#include <QSizeF>

#include <optional>

namespace glyphory::preview {

// Width over height the spot asks of the picture: a side panel's own spot (when it has height),
// else the shape's, else the picture's own (`imageAspect`).
double spotAspect(
    SelfiePlacement placement, const QRectF& spot, std::optional<SelfieShape> shape, double imageAspect);

// The largest rectangle of aspect `spotAspect` centred in a picture of aspect `imageAspect`, in
// unit picture coordinates.
QRectF baseWindow(double imageAspect, double spotAspect);

// `crop` made valid for `window`: zoom within 1…3 and the centre kept so that the window shown
// at that zoom stays inside the picture.
SelfieCrop framedCrop(const QRectF& window, const SelfieCrop& crop);

// `spot` (canvas points) in a view of `view` points showing a `canvas` fitted and centred.
QRectF spotInView(const QRectF& spot, const QSizeF& canvas, const QSizeF& view);

} // namespace glyphory::preview
