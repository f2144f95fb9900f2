#pragma once
// The result of every lesson thumbnail operation: the images and the word saying where they
// came from. Sources: "gif" (three frames rendered at 5 %, 45 % and 85 % of the lesson), "frame"
// (one rendered still), "cache" (the quick look's first cached frame), "photo", "video" and
// "canvas" (the quick still), "cancelled" (no images: the request was cancelled while queued).

#include <QImage>

#include <string>
#include <vector>

namespace glyphory {

struct ThumbnailFrames {
    std::vector<QImage> values;
    std::string source;
};

} // namespace glyphory
