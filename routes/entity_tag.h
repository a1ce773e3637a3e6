// Strong entity tags of stored records, and the If-Match test that makes a
// change conditional on them.

#ifndef STUDIO_ROUTES_ENTITY_TAG_H_
#define STUDIO_ROUTES_ENTITY_TAG_H_

#include <string>
#include <string_view>

#include "studio/json/value.h"

namespace studio_service {

// The tag of `record` as stored: its size and a 64-bit FNV-1a hash of its
// compact text, quoted ("1f-89ab..."). The same on every host and platform
// for the same content, whatever line ends the document has on disk.
std::string RecordTag(const studio::json::Value& record);

// True when an If-Match field `field` lets a change of the thing whose tag
// is `current` go ahead: "*", or a list of which one tag is `current`
// (compared strongly: a weak tag never matches).
bool IfMatchHolds(std::string_view field, std::string_view current);

}  // namespace studio_service

#endif  // STUDIO_ROUTES_ENTITY_TAG_H_
