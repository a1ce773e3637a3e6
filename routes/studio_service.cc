// Load sequence: create the route group and register the routes in table
// order. Loading reads and creates no file.

#include "routes/studio_service.h"

#include "routes/library_handlers.h"

namespace studio_service {

studio::RouteGroup MakeApiBlueprint() {
  studio::RouteGroup api_bp{"api", "studio_service", {}};
  // An empty method list takes the host's default, GET. Quick are the
  // handlers that read one small document or list one folder: the listing
  // reads every pack, and the writers wait for locks and disk syncs.
  // The writers declare the body they read, so that the host parses no
  // other kind.
  constexpr bool kQuick = true;
  constexpr bool kWaits = false;
  using studio::BodyKind;
  api_bp.routes = {
      {"/assets", {}, "get_assets", &get_assets},
      {"/api/studio/upload", {"POST"}, "upload_asset", &upload_asset, kWaits, BodyKind::kForm},
      {"/api/studio/add",
       {"POST"},
       "add_asset_definition",
       &add_asset_definition,
       kWaits,
       BodyKind::kJson},
      {"/api/studio/save-pack", {"POST"}, "save_pack", &save_pack, kWaits, BodyKind::kForm},
      {"/api/studio/load-pack/<pack_id>", {}, "load_pack", &load_pack, kQuick},
      {"/api/help/list", {}, "list_help_files", &list_help_files, kQuick},
      {"/api/config", {}, "get_config", &get_config, kQuick},
  };
  return api_bp;
}

studio::RouteGroup MakeLibraryGroup() {
  studio::RouteGroup library{"library", "studio_service", {}};
  // Every handler here reads the whole catalogue or a whole pack, or
  // waits for a lock.
  constexpr bool kWaits = false;
  using studio::BodyKind;
  library.routes = {
      {"/api/library/assets/<id>", {"GET"}, "get_asset_record", &get_asset_record, kWaits},
      {"/api/library/assets/<id>",
       {"PATCH"},
       "edit_asset_record",
       &edit_asset_record,
       kWaits,
       BodyKind::kJson},
      {"/api/library/assets/<id>", {"DELETE"}, "remove_asset_record", &remove_asset_record, kWaits},
      {"/api/library/packs/import", {"POST"}, "import_pack", &import_pack, kWaits, BodyKind::kForm},
      {"/api/library/packs/<folder>", {"DELETE"}, "remove_pack", &remove_pack, kWaits},
      {"/api/library/packs/<folder>/export", {"GET"}, "export_pack", &export_pack, kWaits},
      {"/api/library/trash", {"GET"}, "list_trash", &list_trash, kWaits},
      {"/api/library/trash/<entry>/restore",
       {"POST"},
       "restore_trash_entry",
       &restore_trash_entry,
       kWaits},
  };
  return library;
}

studio::ModuleGroups MakeModuleGroups() {
  studio::ModuleGroups groups;
  groups.groups.push_back(MakeApiBlueprint());
  groups.groups.push_back(MakeLibraryGroup());
  return groups;
}

}  // namespace studio_service

extern "C" const studio::ModuleGroups* studio_module_load(int contract_version, const char* abi_tag,
                                                          const char** module_abi_tag) {
  // A host of another contract may pass other arguments: touch none of them.
  if (contract_version != studio::kContractVersion) return nullptr;
  if (module_abi_tag != nullptr) *module_abi_tag = studio::kAbiTag;
  if (!studio::IsOwnAbi(abi_tag)) return nullptr;
  // Built once, never changed afterwards.
  static const studio::ModuleGroups groups = studio_service::MakeModuleGroups();
  return &groups;
}
