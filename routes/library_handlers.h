// The handlers of the route group "library": catalogue records read, edited
// and removed; packs removed, exported and imported; the trash listed and
// restored from. Reached through the module's entry point only.

#ifndef STUDIO_ROUTES_LIBRARY_HANDLERS_H_
#define STUDIO_ROUTES_LIBRARY_HANDLERS_H_

#include "studio/request.h"
#include "studio/response.h"

namespace studio_service {

// GET /api/library/assets/<id>: the catalogue record with its ETag.
studio::Response get_asset_record(const studio::Context& ctx);

// PATCH /api/library/assets/<id>: "label", "category" or "views" changed in
// place, if the If-Match field allows.
studio::Response edit_asset_record(const studio::Context& ctx);

// DELETE /api/library/assets/<id>: the record, and the images only it
// names, into the trash, if the If-Match field allows.
studio::Response remove_asset_record(const studio::Context& ctx);

// DELETE /api/library/packs/<folder>: the pack folder into the trash.
studio::Response remove_pack(const studio::Context& ctx);

// GET /api/library/trash: the trash's entries, newest first.
studio::Response list_trash(const studio::Context& ctx);

// POST /api/library/trash/<entry>/restore: the entry put back.
studio::Response restore_trash_entry(const studio::Context& ctx);

// GET /api/library/packs/<folder>/export: the pack as one zip file.
studio::Response export_pack(const studio::Context& ctx);

// POST /api/library/packs/import: a pack made from an uploaded zip file.
studio::Response import_pack(const studio::Context& ctx);

}  // namespace studio_service

#endif  // STUDIO_ROUTES_LIBRARY_HANDLERS_H_
