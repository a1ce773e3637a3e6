// The catalogue listing that GET /assets answers: the built-in catalogue
// followed by every installed pack, made from the stored documents' text
// without a tree of values where the documents allow.

#ifndef STUDIO_ROUTES_LISTING_H_
#define STUDIO_ROUTES_LISTING_H_

#include <string>

#include "studio/status.h"

namespace studio_service {

// The compact text of {"assets": [...], "categories": [...], "packs":
// [...]}, NaN and the infinities as null; or the failure that makes the
// answer the error listing.
studio::Result<std::string> ListingText();

}  // namespace studio_service

#endif  // STUDIO_ROUTES_LISTING_H_
