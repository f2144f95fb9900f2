#pragma once
// The look an iPad export request carries, written into the lesson before the render, so the
// render reads it from "project.json" like every other look change.
//
// The look fields that trigger the write: videoSound, selfieMirrored, selfieCrop,
// selfiePlacement, stageStyle, aspect, tallLayout, tallStyle, cardShadow, inkShadow, selfieSize,
// selfieShape, selfieFlipVertical, selfieUpsideDown, stageBackground, exportSharpen. Not
// videoSoundChosen (written only with videoSound), nor lessonID, outputHeight, orientation,
// removePenTaps, resumeOffset. Once the write happens, each present field replaces the lesson's
// value; a text that is no raw value of its enumeration leaves the lesson's value; an absent
// stageBackground clears the lesson's.
//
// Pure functions, except writeRequestLook, which blocks on the lesson's file lock: off the main
// thread.

#include "core/lesson/LookChange.h"
#include "core/wire/MacExportPayloads.h"

#include <filesystem>
#include <string>

namespace glyphory {

// Whether the request carries any look field that triggers the write.
bool carriesLook(const MacExportRequestPayload& request);

// The change the request makes to the lesson (empty when it carries no trigger field).
LookChange requestLookChange(const MacExportRequestPayload& request);

// Writes the request's look into the lesson through the locked project update; nothing without
// a trigger field. A lesson with an unfinished recording is refused with Error "This lesson is
// still being recorded on the Mac; finish the recording, then export it again."; file and
// project errors are passed on.
void writeRequestLook(const std::filesystem::path& bundle, const MacExportRequestPayload& request);

// "Export settings from iPad: mirrored=… placement=… size=… shape=… flipVertical=… upsideDown=…":
// flags as true, false or nil; texts as sent or "unchanged".
std::string exportSettingsLogLine(const MacExportRequestPayload& request);

} // namespace glyphory
