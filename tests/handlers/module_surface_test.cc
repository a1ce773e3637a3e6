// What the module shows its host: the route group, its routes in
// registration order, and the handlers exported under their own names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/module.h"

namespace {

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
  ASSERT_EQ(group.routes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(group.routes[i].rule, expected[i].rule);
    EXPECT_EQ(group.routes[i].methods, expected[i].methods) << expected[i].rule;
    EXPECT_EQ(group.routes[i].handler_name, expected[i].handler);
  }
}

TEST(ModuleSurfaceTest, HandlersAreExportedUnderTheirNames) {
  for (const studio::Route& route : studio_test::Module().routes) {
    // studio_service::<name>(studio::Context const&), as the compiler names it.
    const std::string symbol = "_ZN14studio_service" + std::to_string(route.handler_name.size()) +
                               route.handler_name + "ERKN6studio7ContextE";
    EXPECT_EQ(studio_test::ModuleSymbol(symbol.c_str()), reinterpret_cast<void*>(route.handler))
        << route.handler_name;
  }
}

TEST(ModuleSurfaceTest, EntryPointRefusesAnotherContractOrToolchain) {
  auto entry =
      reinterpret_cast<studio::EntryPoint>(studio_test::ModuleSymbol(studio::kEntryPointName));
  ASSERT_NE(entry, nullptr);
  const char* module_abi = nullptr;
  EXPECT_EQ(entry(studio::kContractVersion + 1, studio::kAbiTag, &module_abi), nullptr);
  EXPECT_EQ(module_abi, nullptr);
  EXPECT_EQ(entry(studio::kContractVersion, "msvc/msvc-stl/win64", &module_abi), nullptr);
  EXPECT_STREQ(module_abi, studio::kAbiTag);
  EXPECT_EQ(entry(studio::kContractVersion, nullptr, nullptr), nullptr);
  EXPECT_EQ(entry(studio::kContractVersion, studio::kAbiTag, nullptr),
            &studio_test::ModuleGroups());
}

}  // namespace
