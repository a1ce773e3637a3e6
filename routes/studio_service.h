// The studio_service module: the route group "api" and its handlers, and
// the group "library" that edits, removes and restores what the library
// holds. The host obtains both through the C entry point studio_module_load
// (see studio/route_group.h); the handlers of "api" are exported under
// their own names.

#ifndef STUDIO_ROUTES_STUDIO_SERVICE_H_
#define STUDIO_ROUTES_STUDIO_SERVICE_H_

#include "studio/request.h"
#include "studio/response.h"
#include "studio/route_group.h"

#if defined(_WIN32)
#define STUDIO_EXPORT __declspec(dllexport)
#else
#define STUDIO_EXPORT __attribute__((visibility("default")))
#endif

namespace studio_service {

// GET /assets: the built-in catalogue followed by every installed pack.
STUDIO_EXPORT studio::Response get_assets(const studio::Context& ctx);

// POST /api/studio/upload: stores the uploaded "file" in static/assets/.
STUDIO_EXPORT studio::Response upload_asset(const studio::Context& ctx);

// POST /api/studio/add: appends the JSON body to the catalogue unless its id
// is taken.
STUDIO_EXPORT studio::Response add_asset_definition(const studio::Context& ctx);

// POST /api/studio/save-pack: writes a pack's images and manifest.
STUDIO_EXPORT studio::Response save_pack(const studio::Context& ctx);

// GET /api/studio/load-pack/<pack_id>: a pack's manifest as stored.
STUDIO_EXPORT studio::Response load_pack(const studio::Context& ctx);

// GET /api/help/list: the manual's help documents with display titles,
// "guide.md" first.
STUDIO_EXPORT studio::Response list_help_files(const studio::Context& ctx);

// GET /api/config: the configuration document config.json, or {}.
STUDIO_EXPORT studio::Response get_config(const studio::Context& ctx);

// The route group in registration order; built anew on every call.
studio::RouteGroup MakeApiBlueprint();

// The group "library", under /api/library/; built anew on every call.
studio::RouteGroup MakeLibraryGroup();

// Every group of the module, "api" first; built anew on every call.
studio::ModuleGroups MakeModuleGroups();

}  // namespace studio_service

extern "C" STUDIO_EXPORT const studio::ModuleGroups* studio_module_load(
    int contract_version, const char* abi_tag, const char** module_abi_tag);

#endif  // STUDIO_ROUTES_STUDIO_SERVICE_H_
