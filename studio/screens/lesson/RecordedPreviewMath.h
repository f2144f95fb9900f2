#pragma once
// The recorded-lesson preview's arithmetic, as pure functions: the time texts, the picture's
// place in its box, what the load task does, and where a camera drag moves the crop.

#include "core/lesson/LookSettings.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <filesystem>
#include <optional>

namespace glyphory::studio {

// "mm:ss" of whole seconds, minutes not wrapped (62:05); anything not finite or below 0 reads
// "00:00".
QString previewTimeText(double seconds);

// The canvas fitted into `box` and centred; empty at the origin when any size is not above 0.
QRectF pictureRect(QSizeF box, QSizeF canvas);

// What one run of the load task does.
struct LoadDecision {
    bool activate = false; // make the model's owner the playing one
    bool stop = false; // stopAll before anything else
    bool leave = false; // pause the owner's players
    enum class Queue { nothing, load, reloadLook } queue = Queue::nothing;
    bool operator==(const LoadDecision&) const = default;
};
LoadDecision loadDecision(bool active, const std::optional<std::filesystem::path>& modelBundle,
    const std::filesystem::path& lessonURL, bool modelLoaded);

// The crop a camera drag shows: `start` moved by the drag's total `translation` (points) over a
// spot of `spot` size, with `base` the camera picture's part (unit square) the spot shows at
// zoom 1. Dragging right on a plain picture lowers x (the picture follows the hand), on a
// mirrored one raises it; dragging down lowers y unless the picture is upside down. The start
// crop is made valid before its zoom divides; the result is valid too.
SelfieCrop draggedCrop(
    SelfieCrop start, QSizeF translation, QSizeF spot, QRectF base, bool mirrored, bool upsideDown);

} // namespace glyphory::studio
