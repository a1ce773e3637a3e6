// One record of a stored catalogue found, replaced, removed and put back
// from the catalogue's text: every outcome (record, index, views kept,
// new text, failure and its message) is the one the catalogue's tree gives,
// however the catalogue is written; and the tree is parsed only where the
// text's events cannot tell.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "routes/catalogue_edits.h"
#include "routes/catalogue_records.h"
#include "studio/json/reader.h"
#include "studio/json/writer.h"
#include "tests/support/module.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio::Result;
using studio::Status;
using studio::json::Value;
using studio::json::WriteCompact;
using studio_service::Catalogue;
using studio_service::FoundRecord;
using studio_service::StoredCatalogue;
using studio_test::Json;
using studio_test::TempDir;

// What an operation came to, as text, so that outcomes compare whole.
template <typename T>
std::string Outcome(const Result<T>& result, std::string (*show)(const T&)) {
  if (!result.ok()) {
    // The code and the message both go into the text, so two failures compare equal only where
    // they agree in both.
    return "failed " + std::to_string(static_cast<int>(result.code())) + ": " + result.message();
  }
  return show(*result);
}
std::string ShowFound(const std::optional<FoundRecord>& found) {
  // A record that is found starts with its index, so "none" cannot be mistaken for one.
  if (!found) return "none";
  return std::to_string(found->index) + " " + WriteCompact(found->record);
}
std::string ShowText(const std::string& text) { return text; }
// An empty optional means the id is in use already; "taken" is not JSON, so no catalogue text can
// equal it.
std::string ShowInserted(const std::optional<std::string>& text) { return text ? *text : "taken"; }
std::string ShowViews(const std::vector<std::string>& views) {
  std::string shown = "views:";
  for (const std::string& view : views) shown += " " + view;
  return shown;
}

// The same operations on the tree, as the record handlers made them before
// the catalogue was streamed.
class TreeCatalogue {
 public:
  // A parse that fails is kept in tree_ instead of being reported here. Each operation then
  // returns its status, which is how the damaged cases get their expected failure.
  TreeCatalogue(const fs::path& path, const std::optional<std::string>& text)
      : tree_(studio_service::CatalogueFromText(path, text)) {}

  Result<std::optional<FoundRecord>> Find(std::string_view id) {
    if (!tree_.ok()) return tree_.status();
    const std::optional<std::size_t> index = studio_service::FindRecord(records(), id);
    if (!index) return std::optional<FoundRecord>();
    return std::optional<FoundRecord>({*index, records()[*index]});
  }
  // The index must lie within the records, for it is not checked. Like the other edits this
  // changes tree_ itself, so an object that has made one edit no longer stands for the stored
  // text.
  Result<std::string> WithReplaced(std::size_t index, const Value& record) {
    if (!tree_.ok()) return tree_.status();
    records()[index] = record;
    return studio_service::CatalogueText(*tree_);
  }
  // Takes the record's views in and leaves in the list those that no other record names.
  // ViewIsNamedElsewhere is given the index of the record being removed, so the views are sorted
  // out before the erase, while that index still points at it. Where the tree failed to parse, the
  // list stays as it came.
  Result<std::string> WithRemoved(std::size_t index, std::vector<std::string>* views) {
    if (!tree_.ok()) return tree_.status();
    std::vector<std::string> kept;
    for (const std::string& view : *views) {
      if (!studio_service::ViewIsNamedElsewhere(records(), index, view)) kept.push_back(view);
    }
    *views = kept;
    records().erase(records().begin() + static_cast<std::ptrdiff_t>(index));
    return studio_service::CatalogueText(*tree_);
  }
  // The id is checked before anything moves, and a taken one gives an empty optional, not a
  // failure. The record must have an "id", since the result of find is dereferenced unchecked.
  Result<std::optional<std::string>> WithInserted(std::optional<std::size_t> index,
                                                  const Value& record) {
    if (!tree_.ok()) return tree_.status();
    if (studio_service::IdIsTaken(records(), *record.find("id")))
      return std::optional<std::string>();
    // No index means the end, and one past the end is cut back to it: with 3 records, 99 and none
    // both give 3, while 1 stays 1.
    const std::size_t at = std::min(records().size(), index.value_or(records().size()));
    records().insert(records().begin() + static_cast<std::ptrdiff_t>(at), record);
    return std::optional<std::string>(studio_service::CatalogueText(*tree_));
  }

 private:
  // Usable only once tree_ is known to be ok; each operation tests that first.
  studio::json::Array& records() { return *tree_->records; }

  Result<Catalogue> tree_;
};

struct Case {
  const char* name;
  std::optional<std::string> text;  // none: there is no file
  std::vector<std::string> ids;     // to find, then replace and remove
  // Covers the case as a whole: false claims that not one find, replace, remove or insert on this
  // text parsed the tree.
  bool needs_tree;                  // whether some operation parses the tree
};

// GoogleTest prints the parameter through this, so a failure shows the readable name beside the
// numbered test.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"plain",
     R"({"assets":[{"id":"a","label":"A","views":{"icon":"a.svg","front":"f.svg"}},)"
     R"({"id":"b","views":{"icon":"a.svg","side":"b.svg"}},{"id":"c"}],"categories":[{"id":"k"}]})",
     {"a", "b", "c", "d"},
     false},
    {"layout, escapes, numbers and records of other kinds",
     "{\r\n\t\"meta\" : {\"v\":[1,2.50,1E2,-0.0,NaN,123456789012345678901234567890]},\"assets\":[ "
     R"({"id":"\u0061\n","t":"\u00e9\"\\\/","n":[Infinity,{}]},"stray",[1,{"id":"b"}],7,)"
     R"({"label":"no id","views":{"i":"e\u0301.svg"}},{"id":"b","views":{"i":"e\u0301.svg"}}],)"
     R"("z":{}})",
     {"a\n", "b", "stray"},
     false},
    {"ids that are no text",
     R"({"assets":[{"id":7},{"id":"7"},{"id":null},{"id":true},{"id":7.0},{"id":-1e400}]})",
     {"7", "null", "true", "7.0", "-Infinity"},
     false},
    {"an id that is an array",
     R"({"assets":[{"id":"x"},{"id":[1]},{"id":"a"}]})",
     {"[1]", "a"},
     true},
    {"an id that is an object", R"({"assets":[{"id":{"k":1}}]})", {"{\"k\":1}"}, true},
    {"a name repeated in a record",
     R"({"assets":[{"id":"a","id":"b"},{"id":"c"}]})",
     {"a", "b", "c"},
     true},
    {"a name repeated deep in the record found",
     R"({"assets":[{"id":"a","views":{"i":"x.svg","i":"y.svg"}},{"id":"b","views":{"i":"x.svg"}}]})",
     {"a", "b"},
     true},
    {"a name repeated outside the records",
     R"({"assets":[{"id":"a"}],"categories":[{"n":1,"n":2}]})",
     {"a"},
     true},
    {"\"assets\" twice",
     R"({"assets":[{"id":"a"}],"x":0,"assets":[{"id":"b"}]})",
     {"a", "b"},
     true},
    {"damaged", R"({"assets":[{"id":"a"}])", {"a"}, true},
    {"no assets", R"({"categories":[]})", {"a"}, true},
    {"assets that are no array", R"({"assets":{"id":"a"}})", {"a"}, true},
    {"no object", R"([{"id":"a"}])", {"a"}, true},
    {"no file", std::nullopt, {"a"}, true},
};

class CatalogueEditsTest : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // Without text nothing is written, so the path stays absent for the "no file" case.
    if (GetParam().text) studio_test::WriteFile(path_, *GetParam().text);
  }

  // A stored catalogue read afresh, and one operation on it and on the
  // tree; also whether the operation needed the tree.
  template <typename Op>
  void Compare(const std::string& what, Op op) {
    SCOPED_TRACE(what);
    Result<StoredCatalogue> stored = StoredCatalogue::Read(path_);
    // Reading has to succeed for the damaged and the absent catalogue too; their failures are
    // expected from the operations. The assertion leaves Compare only, and the test goes on to its
    // next operation.
    ASSERT_TRUE(stored.ok()) << stored.message();
    TreeCatalogue tree(path_, GetParam().text);
    // Both sides are made anew for each call, so one edit never shows in the next.
    const auto [streamed, expected] = op(*stored, tree);
    EXPECT_EQ(streamed, expected);
    // Once set it stays set, so a single operation that parsed marks the case.
    parsed_ = parsed_ || stored->parsed();
  }

  // Declared before path_, whose initializer uses it; members are initialized in the order of
  // their declaration.
  TempDir dir_;
  const fs::path path_ = dir_ / "assets.json";
  bool parsed_ = false;
};

TEST_P(CatalogueEditsTest, EachEditIsTheTreesEdit) {
  const Value added = Json(R"({"id":"new","label":"\u00e9\n","n":[1.5,null]})");
  const Value taken_text = Json(R"({"id":"b"})");
  const Value taken_number = Json(R"({"id":7})");
  for (const std::string& id : GetParam().ids) {
    Compare("find " + id, [&](StoredCatalogue& stored, TreeCatalogue& tree) {
      return std::pair(Outcome(stored.Find(id), &ShowFound), Outcome(tree.Find(id), &ShowFound));
    });
    // The index comes from the tree and not from the streamed search, so a wrong answer there
    // fails its own comparison without misleading the edits below.
    TreeCatalogue reference(path_, GetParam().text);
    Result<std::optional<FoundRecord>> found = reference.Find(id);
    if (!found.ok() || !*found) continue;
    const std::size_t index = (*found)->index;
    Value edited = (*found)->record;
    // The quotes have to be escaped and the accented letter written alike on both sides.
    if (edited.is_object()) edited.as_object().set("label", Value("\"edited\" \u00e9"));
    Compare("replace " + id, [&](StoredCatalogue& stored, TreeCatalogue& tree) {
      return std::pair(Outcome(stored.WithReplaced(index, edited), &ShowText),
                       Outcome(tree.WithReplaced(index, edited), &ShowText));
    });
    Compare("remove " + id, [&](StoredCatalogue& stored, TreeCatalogue& tree) {
      // WithRemoved changes the list it is given, so each side gets its own copy of the same
      // start.
      std::vector<std::string> streamed_views = studio_service::OwnImageViews((*found)->record);
      std::vector<std::string> tree_views = streamed_views;
      std::string streamed = Outcome(stored.WithRemoved(index, &streamed_views), &ShowText);
      std::string expected = Outcome(tree.WithRemoved(index, &tree_views), &ShowText);
      return std::pair(streamed + ShowViews(streamed_views), expected + ShowViews(tree_views));
    });
  }
  // The front, the middle, far past the end, and no place at all. With the 3 records of "plain"
  // the last three come to the same spot; with the 6 of the layout case, 3 falls between records.
  const std::optional<std::size_t> places[] = {0, 1, 3, 99, std::nullopt};
  for (const Value* record : {&added, &taken_text, &taken_number}) {
    for (const std::optional<std::size_t>& at : places) {
      Compare("insert " + WriteCompact(*record) + " at " + (at ? std::to_string(*at) : "none"),
              [&](StoredCatalogue& stored, TreeCatalogue& tree) {
                return std::pair(Outcome(stored.WithInserted(at, *record), &ShowInserted),
                                 Outcome(tree.WithInserted(at, *record), &ShowInserted));
              });
    }
  }
  // Checked in both directions: a needless parse fails the test as much as a missing one.
  EXPECT_EQ(parsed_, GetParam().needs_tree);
}

INSTANTIATE_TEST_SUITE_P(Catalogues, CatalogueEditsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // and the case names hold spaces and quotes; "plain" becomes Case0.
                           return "Case" + std::to_string(info.index);
                         });

}  // namespace
