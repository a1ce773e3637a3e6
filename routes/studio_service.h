// The studio_service module: the route group "api" and its handlers. The
// host obtains the group through the C entry point studio_module_load (see
// studio/route_group.h); the handlers are exported under their own names.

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

// POST /api/studio/save-pack: writes a pack's images and manifest.
STUDIO_EXPORT studio::Response save_pack(const studio::Context& ctx);

// GET /api/studio/load-pack/<pack_id>: a pack's manifest as stored.
STUDIO_EXPORT studio::Response load_pack(const studio::Context& ctx);

// The route group in registration order; built anew on every call.
studio::RouteGroup MakeApiBlueprint();

}  // namespace studio_service

extern "C" STUDIO_EXPORT const studio::RouteGroup* studio_module_load(int contract_version);

#endif  // STUDIO_ROUTES_STUDIO_SERVICE_H_
