/*
 * Converts both payloads to and from JSON objects, with enumerations carried as the texts listed
 * in their EnumNames.
 */
#include "core/wire/ExportControlPayloads.h"

namespace glyphory {

using json::In;
using json::Json;
using json::Out;

void fromJson(const In& in, MacPermissionNotice& out)
{
    out.kind = in.get<MacPermissionNotice::Kind>("kind");
    out.state = in.get<MacPermissionNotice::State>("state");
}

Json toJson(const MacPermissionNotice& v)
{
    // These keys must match the ones fromJson asks for, or a written notice cannot be read back.
    return Out().set("kind", v.kind).set("state", v.state).take();
}

void fromJson(const In& in, MacExportControlPayload& out)
{
    out.lessonID = in.get<Uuid>("lessonID");
    out.action = in.get<MacExportControlPayload::Action>("action");
}

Json toJson(const MacExportControlPayload& v)
{
    return Out().set("lessonID", v.lessonID).set("action", v.action).take();
}

} // namespace glyphory
