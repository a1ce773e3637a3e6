// What the module shows its host: its route groups, their routes in
// registration order, and the handlers of "api" exported under their own
// names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/module.h"

namespace {

// Checks the shape of the loaded module from its host's side. The first two tests compare the
// route groups "api" and "library" with fixed tables, position by position. The next looks the
// "api" handlers up by symbol name and compares them with the registered pointers, while the
// library handlers must have no such symbol. The last calls the entry point with matching and
// mismatching arguments. The tests read the module through the studio_test helpers and change
// nothing, so they can run in any order.
struct ExpectedRoute {
  std::string rule;
  std::vector<std::string> methods;
  std::string handler;
};

TEST(ModuleSurfaceTest, RouteGroupAndTable) {
  const studio::RouteGroup& group = studio_test::Module();
  EXPECT_EQ(group.name, "api");
  EXPECT_EQ(group.import_name, "studio_service");
  const std::vector<ExpectedRoute> expected = {
      {"/assets", {}, "get_assets"},
      {"/api/studio/upload", {"POST"}, "upload_asset"},
      {"/api/studio/add", {"POST"}, "add_asset_definition"},
      {"/api/studio/save-pack", {"POST"}, "save_pack"},
      {"/api/studio/load-pack/<pack_id>", {}, "load_pack"},
      {"/api/help/list", {}, "list_help_files"},
      {"/api/config", {}, "get_config"},
  };
  // The sizes are asserted first because the loop indexes both lists; a shorter route list would
  // otherwise be read past its end.
  ASSERT_EQ(group.routes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(group.routes[i].rule, expected[i].rule);
    // An empty list in the table means the route was registered without naming methods, which
    // differs from an explicit {"GET"} as in the library group.
    EXPECT_EQ(group.routes[i].methods, expected[i].methods) << expected[i].rule;
    EXPECT_EQ(group.routes[i].handler_name, expected[i].handler);
  }
}

TEST(ModuleSurfaceTest, LibraryGroupFollowsTheApiGroup) {
  const std::vector<studio::RouteGroup>& groups = studio_test::ModuleGroups().groups;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "api");
  const studio::RouteGroup& library = groups[1];
  EXPECT_EQ(library.name, "library");
  EXPECT_EQ(library.import_name, "studio_service");
  const std::vector<ExpectedRoute> expected = {
      {"/api/library/assets/<id>", {"GET"}, "get_asset_record"},
      {"/api/library/assets/<id>", {"PATCH"}, "edit_asset_record"},
      {"/api/library/assets/<id>", {"DELETE"}, "remove_asset_record"},
      {"/api/library/packs/import", {"POST"}, "import_pack"},
      {"/api/library/packs/<folder>", {"DELETE"}, "remove_pack"},
      {"/api/library/packs/<folder>/export", {"GET"}, "export_pack"},
      {"/api/library/trash", {"GET"}, "list_trash"},
      {"/api/library/trash/<entry>/restore", {"POST"}, "restore_trash_entry"},
  };
  ASSERT_EQ(library.routes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Three routes share the rule "/api/library/assets/<id>" and differ in method and handler, so
    // the rule alone does not tell which row failed.
    EXPECT_EQ(library.routes[i].rule, expected[i].rule);
    EXPECT_EQ(library.routes[i].methods, expected[i].methods) << expected[i].rule;
    EXPECT_EQ(library.routes[i].handler_name, expected[i].handler);
    // Only the entry point leads to them.
    const std::string symbol = "_ZN14studio_service" + std::to_string(expected[i].handler.size()) +
                               expected[i].handler + "ERKN6studio7ContextE";
    // The number in the symbol is the length of the handler name: "get_asset_record" has 16
    // characters, giving "_ZN14studio_service16get_asset_recordERKN6studio7ContextE".
    EXPECT_EQ(studio_test::ModuleSymbol(symbol.c_str()), nullptr) << expected[i].handler;
  }
}

TEST(ModuleSurfaceTest, HandlersAreExportedUnderTheirNames) {
  for (const studio::Route& route : studio_test::Module().routes) {
    // studio_service::<name>(studio::Context const&), as the compiler names it.
    const std::string symbol = "_ZN14studio_service" + std::to_string(route.handler_name.size()) +
                               route.handler_name + "ERKN6studio7ContextE";
    // Finding the symbol is not enough: its address must be the very function the route calls. A
    // renamed handler, or one with another parameter type, changes the symbol and fails here.
    EXPECT_EQ(studio_test::ModuleSymbol(symbol.c_str()), reinterpret_cast<void*>(route.handler))
        << route.handler_name;
  }
}

TEST(ModuleSurfaceTest, EntryPointRefusesAnotherContractOrToolchain) {
  auto entry =
      reinterpret_cast<studio::EntryPoint>(studio_test::ModuleSymbol(studio::kEntryPointName));
  ASSERT_NE(entry, nullptr);
  // Starts as null so that the next two calls show whether the entry point wrote to it.
  const char* module_abi = nullptr;
  // A wrong contract version is refused before the tag is reported, so module_abi stays null.
  EXPECT_EQ(entry(studio::kContractVersion + 1, studio::kAbiTag, &module_abi), nullptr);
  EXPECT_EQ(module_abi, nullptr);
  // With the right version but a foreign tag the result is still null, yet the module's own tag is
  // handed back.
  EXPECT_EQ(entry(studio::kContractVersion, "msvc/msvc-stl/win64", &module_abi), nullptr);
  EXPECT_STREQ(module_abi, studio::kAbiTag);
  EXPECT_EQ(entry(studio::kContractVersion, nullptr, nullptr), nullptr);
  // The third argument may be null, on refusal as on success. The result is compared by address,
  // so repeated calls must give the same groups object.
  EXPECT_EQ(entry(studio::kContractVersion, studio::kAbiTag, nullptr),
            &studio_test::ModuleGroups());
}

}  // namespace
