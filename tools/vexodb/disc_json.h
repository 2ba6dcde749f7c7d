// Discs as JSON lines: one object per disc with every stored field and its tracks. Writing
// and reading are exact inverses for everything a host can set, so that export followed by
// add into another database reproduces each disc (ids are the new database's own).
#ifndef VEXODB_TOOL_DISC_JSON_H
#define VEXODB_TOOL_DISC_JSON_H

#include <string>

#include "disc_model.h"

namespace vexodb_cli {

// {"id":2062,"hashKey":"08025603","artist":...,"tracks":[{...}]}; withTracks false leaves
// the "tracks" member out.
std::string DiscToJson(const DiscData& disc, bool withTracks);

// Reads one line. Unknown members, wrong types and numbers out of range are errors; "id",
// "cdId" and "value3" are accepted and ignored (the database assigns or owns them).
bool DiscFromJson(const std::string& line, DiscData* disc, std::string* error);

}  // namespace vexodb_cli

#endif
