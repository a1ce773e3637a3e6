// GET /api/help/list and GET /api/config through the real module, in
// temporary working directories.

#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "routes/answer_cache.h"
#include "studio/json/writer.h"
#include "tests/support/matchers.h"
#include "tests/support/module.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using studio::json::Value;
using studio::json::WriteCompact;
using studio_test::Call;
using studio_test::IsErrorEnvelope;
using studio_test::ScopedCwd;
using studio_test::TempDir;
using testing::HasSubstr;

// The answer as compact JSON text, after checking the status.
std::string Answer(const char* handler, int status = 200) {
  studio::Response response = Call(handler);
  EXPECT_EQ(response.status, status) << WriteCompact(response.body);
  EXPECT_FALSE(response.escaped.has_value());
  return WriteCompact(response.body);
}

// The "manual" folder does not exist until Touch or the test itself makes it, which lets a test
// begin with no manual at all.
class HelpListTest : public testing::Test {
 protected:
  // All files hold the same heading, "# x", so a title taken from the content instead of the name
  // would show at once.
  void Touch(const std::string& name) {
    studio_test::WriteFile(dir_ / "manual" / studio_test::Utf8Path(name), "# x\n");
  }
  // Reduces the answer to its ids in the order given, for tests about order and membership where
  // titles do not matter.
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    const studio::Response response = Call("list_help_files");
    EXPECT_EQ(response.status, 200);
    for (const Value& record : response.body.as_array()) {
      ids.push_back(record.find("id")->as_string());
    }
    return ids;
  }

  // Declared before cwd_, which is built from its path and has to be destroyed first.
  TempDir dir_;
  ScopedCwd cwd_{dir_.path()};
};

// The name is also the id expected in the answer, so it serves as the key to find the case again.
struct TitleCase {
  std::string name;
  std::string title;
};

// A title is the name without ".md", with underscores as spaces and each word capitalised, the
// rest in lower case: "API_reference.md" gives "Api Reference". A word starts after anything that
// is not a cased letter, hence "2Nd" and "User'S".
TEST_F(HelpListTest, TitlesFromNames) {
  // Some mappings change a letter's form or length: a leading ß becomes "Ss", the ligature ﬁ
  // becomes "Fi", and ǆ has a title form of its own. A capital sigma turns into ς at the end of a
  // word and σ inside it. Hangul and Han characters have no case, so the x after 文档 counts as the
  // start of a word.
  const std::vector<TitleCase> cases = {
      {"guide.md", "Guide"},
      {"getting_started.md", "Getting Started"},
      {"API_reference.md", "Api Reference"},
      {"01_intro.md", "01 Intro"},
      {"2nd_step.md", "2Nd Step"},
      {"user's_guide.md", "User'S Guide"},
      {"how-to.md", "How-To"},
      {"release_2.0_notes.md", "Release 2.0 Notes"},
      {"_notes.md", " Notes"},
      {".md", ""},
      // Every ".md" goes, in one pass that does not look again at what is
      // left: "..mdmd.md" keeps the ".md" its removal joins up.
      {"intro.md.old.md", "Intro.Old"},
      {"a.mdx.md", "Ax"},
      {"..mdmd.md", ".Md"},
      {"x__y_.md", "X  Y "},
      {".hidden.md", ".Hidden"},
      // Full Unicode case mappings.
      {"\xC3\x9F"
       "e_stra\xC3\x9F"
       "e.md",
       "Sse Stra\xC3\x9F"
       "e"},                                    // ße_straße
      {"\xEF\xAC\x81le_list.md", "File List"},  // ﬁle_list
      {"\xC7\x86ungla.md", "\xC7\x85ungla"},    // ǆungla -> ǅungla
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3.md", "\xCE\x9F\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> Οδος
      {"\xCE\xA3\xCE\x91\xCE\xA3\xCE\x91_\xCE\x9F\xCE\xA3.md",                      // ΣΑΣΑ_ΟΣ
       "\xCE\xA3\xCE\xB1\xCF\x83\xCE\xB1 \xCE\x9F\xCF\x82"},                        // Σασα Ος
      {"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4_\xE6\x96\x87\xE6\xA1\xA3x.md",  // 한국어_文档x
       "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xE6\x96\x87\xE6\xA1\xA3X"},
      {"\xC3\x89TAT_\xC3\xA9t\xC3\xA9.md", "\xC3\x89tat \xC3\x89t\xC3\xA9"},  // ÉTAT_été
  };
  // All files share one folder, so a name given twice in the table would make the size check below
  // fail.
  for (const TitleCase& c : cases) Touch(c.name);

  studio::Response response = Call("list_help_files");
  ASSERT_EQ(response.status, 200);
  ASSERT_EQ(response.body.as_array().size(), cases.size()) << WriteCompact(response.body);
  for (const Value& record : response.body.as_array()) {
    const auto& members = record.as_object();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members.begin()->name, "id");
    const std::string& id = members.begin()->value.as_string();
    // Looked up by id because the answer is sorted and the table is not. Order is left to the next
    // test.
    const auto c =
        std::find_if(cases.begin(), cases.end(), [&](const TitleCase& t) { return t.name == id; });
    // Fatal, because the iterator is dereferenced below.
    ASSERT_NE(c, cases.end()) << id;
    EXPECT_EQ(std::next(members.begin())->name, "title");
    EXPECT_EQ(std::next(members.begin())->value.as_string(), c->title) << id;
  }
}

// "guide.md" leads whatever its code points. The rest follow by value: "Z" is 0x5A, "_" is 0x5F
// and "f" is 0x66.
TEST_F(HelpListTest, GuideFirstThenCodePointOrder) {
  for (const char* name : {"faq.md", "guide.md", "Zeta.md", "_notes.md"}) Touch(name);
  EXPECT_EQ(Answer("list_help_files"),
            R"([{"id":"guide.md","title":"Guide"},{"id":"Zeta.md","title":"Zeta"},)"
            R"({"id":"_notes.md","title":" Notes"},{"id":"faq.md","title":"Faq"}])");

  // Has to go before "Guide.md" is made, since the two would be one file where names ignore case.
  fs::remove(dir_ / "manual/guide.md");
  for (const char* name :
       {"Guide.md", "10_x.md", "2_y.md", "\xC3\xA9.md", "\xF0\x9F\x98\x80.md", "z.md"}) {
    Touch(name);
  }
  // The capitalised "Guide.md" gets no special place. Digits are compared as characters, so
  // "10_x.md" comes before "2_y.md", and the emoji U+1F600 comes last, after é.
  EXPECT_EQ(Ids(),
            (std::vector<std::string>{"10_x.md", "2_y.md", "Guide.md", "Zeta.md", "_notes.md",
                                      "faq.md", "z.md", "\xC3\xA9.md", "\xF0\x9F\x98\x80.md"}));
}

TEST_F(HelpListTest, EveryEntryKindEndingInMdAndNothingElse) {
  // Near misses: the ending must be exactly ".md", in lower case and at the very end of the name.
  for (const char* name : {"README.MD", "readme.txt", "notes.markdown", "a.md.txt", "md", "x.Md"})
    Touch(name);
  // A folder whose name ends in ".md" is listed like a file, since the name alone decides.
  fs::create_directories(dir_ / "manual/sub.md");
  fs::create_directories(dir_ / "manual/folder");
  Touch("folder/inner.md");  // only the folder's own entries count
  Touch("file.md");
#ifdef _WIN32
  EXPECT_EQ(Ids(), (std::vector<std::string>{"file.md", "sub.md"}));
#else
  // A link without a target is still an entry of the manual and is listed. This differs from a
  // broken link in place of the manual itself, which the next test covers.
  fs::create_symlink("missing-target", dir_ / "manual/broken.md");
  Touch("\xFF\xFEnot-utf8.md");  // cannot be answered as text: passed over
  EXPECT_EQ(Ids(), (std::vector<std::string>{"broken.md", "file.md", "sub.md"}));
#endif
}

// Goes through a missing manual, a broken link, an empty folder and a folder without any matching
// name. Each one answers an empty list, not an error.
TEST_F(HelpListTest, NothingToList) {
  EXPECT_EQ(Answer("list_help_files"), "[]");
#ifndef _WIN32
  fs::create_symlink(dir_ / "gone", dir_ / "manual");  // a broken link is nothing
  EXPECT_EQ(Answer("list_help_files"), "[]");
  // The link must go before a folder can take its name.
  fs::remove(dir_ / "manual");
#endif
  fs::create_directories(dir_ / "manual");
  EXPECT_EQ(Answer("list_help_files"), "[]");
  Touch("notes.txt");
  EXPECT_EQ(Answer("list_help_files"), "[]");
}

// A list given again while the manual stands unchanged is never given once
// an entry was added to it, removed from it or renamed in it.
TEST(KeptHelpListTest, IsNeverGivenForAChangedManual) {
  // One way to alter a manual: "what" labels a failure, "make" alters the folder it is given, and
  // "after" is the full answer expected next.
  struct Change {
    const char* what;
    std::function<void(const fs::path& manual)> make;
    std::string after;
  };
  const std::vector<Change> changes = {
      {"added", [](const fs::path& m) { studio_test::WriteFile(m / "new.md", ""); },
       R"([{"id":"guide.md","title":"Guide"},{"id":"faq.md","title":"Faq"},)"
       R"({"id":"new.md","title":"New"}])"},
      {"removed", [](const fs::path& m) { fs::remove(m / "faq.md"); },
       R"([{"id":"guide.md","title":"Guide"}])"},
      {"renamed", [](const fs::path& m) { fs::rename(m / "faq.md", m / "a.md"); },
       R"([{"id":"guide.md","title":"Guide"},{"id":"a.md","title":"A"}])"},
  };
  // One folder for each change, all filled before the wait, so that a single pause serves all
  // three.
  std::vector<TempDir> dirs(changes.size());
  for (const TempDir& dir : dirs) {
    for (const char* name : {"guide.md", "faq.md"})
      studio_test::WriteFile(dir / "manual" / name, "");
  }
  // Past the time a folder must stand unchanged before its list is kept.
  std::this_thread::sleep_for(studio_service::AnswerCache::kSettled +
                              std::chrono::milliseconds(100));
  // All requests below go to this one application, so that something kept from one request can
  // show in a later one.
  const studio::Application app;
  const auto list = [&app] {
    studio::Response response = Call("list_help_files", {}, app);
    EXPECT_EQ(response.status, 200);
    return response.body_text;
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(changes[i].what);
    ScopedCwd cwd(dirs[i].path());
    // The second request may be answered from a kept list and must equal the first. It also makes
    // sure that the change below meets a list which has already been given.
    for (int twice = 0; twice < 2; ++twice) {
      EXPECT_EQ(list(), R"([{"id":"guide.md","title":"Guide"},{"id":"faq.md","title":"Faq"}])");
    }
    // No pause follows: the very next request has to show the change.
    changes[i].make(dirs[i] / "manual");
    EXPECT_EQ(list(), changes[i].after);
  }
}

// A manual that exists but is no folder is an error, while a missing one is an empty list.
TEST_F(HelpListTest, ManualThatIsAFileIsA500) {
  studio_test::WriteFile(dir_ / "manual", "not a folder");
  EXPECT_THAT(Call("list_help_files"), IsErrorEnvelope(500, HasSubstr("manual")));
}

#ifndef _WIN32
TEST_F(HelpListTest, UnreadableManualIsA500) {
  // Root can open the folder despite its permissions, so the failure would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any folder";
  Touch("a.md");
  fs::permissions(dir_ / "manual", fs::perms::none);
  EXPECT_THAT(Call("list_help_files"), IsErrorEnvelope(500, HasSubstr("manual")));
}
#endif

// The text in "why" is just printed to describe the case and is no part of the test's name, so it
// may hold spaces.
struct ConfigCase {
  const char* why;
  std::string file;
  std::optional<std::string>
      answer;  // compact, as sent (NaN and the infinities as null); none: a 500
};

// Shows the reason in GoogleTest's output instead of the struct's bytes.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.why; }

class ConfigTest : public testing::TestWithParam<ConfigCase> {
 protected:
  TempDir dir_;
  ScopedCwd cwd_{dir_.path()};
};

// An answer in the case means status 200 with exactly that text. Without one, the error has to
// name config.json. In both outcomes the file is read back to prove that the request did not
// rewrite it.
TEST_P(ConfigTest, AnswersTheParsedDocumentOrTheErrorEnvelope) {
  studio_test::WriteFile(dir_ / "config.json", GetParam().file);
  if (GetParam().answer) {
    EXPECT_EQ(Answer("get_config"), *GetParam().answer);
  } else {
    EXPECT_THAT(Call("get_config"), IsErrorEnvelope(500, HasSubstr("config.json")));
  }
  EXPECT_EQ(studio_test::ReadFile(dir_ / "config.json"), GetParam().file);  // left untouched
}

// A repeated name keeps its first place but takes the last value, so {"a":1,"b":2,"a":3} gives
// {"a":3,"b":2}. A float stays a float, so 1.5e3 is sent as 1500.0. Nesting of 1000 levels passes
// and 1001 fails. 1e320 is beyond the range of a double and is sent as null, while the 321-digit
// integer beside it keeps every digit.
INSTANTIATE_TEST_SUITE_P(
    Documents, ConfigTest,
    testing::Values(
        ConfigCase{"object in file order",
                   "{\n  \"theme\": \"dark\",\n  \"grid\": {\"size\": 16}\n}\n",
                   R"({"theme":"dark","grid":{"size":16}})"},
        ConfigCase{"later duplicate wins in place", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        ConfigCase{"array", R"([1,"two",null])", R"([1,"two",null])"},
        ConfigCase{"text", "\"plain\"", "\"plain\""}, ConfigCase{"number", " 1.5e3 ", "1500.0"},
        ConfigCase{"boolean", "false", "false"}, ConfigCase{"null", "null", "null"},
        ConfigCase{"big integer stays exact",
                   "[123456789012345678901234567890,-18446744073709551617]",
                   "[123456789012345678901234567890,-18446744073709551617]"},
        ConfigCase{"non-finite literals", "[NaN,Infinity,-Infinity]", "[null,null,null]"},
        ConfigCase{"non-ASCII text", "{\"name\":\"\xED\x95\x9C\xEA\xB8\x80\"}",
                   "{\"name\":\"\xED\x95\x9C\xEA\xB8\x80\"}"},
        ConfigCase{"nesting at the limit", std::string(1000, '[') + std::string(1000, ']'),
                   std::string(1000, '[') + std::string(1000, ']')},
        ConfigCase{"empty", "", std::nullopt},
        ConfigCase{"whitespace only", " \n\t ", std::nullopt},
        ConfigCase{"two values", "{} {}", std::nullopt},
        ConfigCase{"trailing text", "[1] x", std::nullopt},
        ConfigCase{"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
        ConfigCase{"invalid UTF-8", "{\"a\":\"\xFF\"}", std::nullopt},
        ConfigCase{"not JSON", "{theme: dark}", std::nullopt},
        ConfigCase{"nesting beyond the limit", std::string(1001, '[') + std::string(1001, ']'),
                   std::nullopt},
        // Not JSON: a leading zero, beside a number that takes the reader's
        // second pass.
        ConfigCase{"leading zero beside an out-of-range float",
                   "[1e320, 0" + std::string(320, '1') + "]", std::nullopt},
        ConfigCase{"out-of-range float and a huge integer",
                   "[1e320, 1" + std::string(320, '0') + "]",
                   "[null,1" + std::string(320, '0') + "]"}));

// A missing file answers an empty object, whereas an existing but empty file is a 500 in the cases
// above.
TEST(ConfigFileTest, MissingFolderAndChanges) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  EXPECT_EQ(Answer("get_config"), "{}");
#ifndef _WIN32
  fs::create_symlink(dir / "gone.json", dir / "config.json");  // a broken link is nothing
  EXPECT_EQ(Answer("get_config"), "{}");
  fs::remove(dir / "config.json");
#endif

  // A folder under the file's name is an error, not a missing file. It is empty, so the plain
  // remove below can delete it.
  fs::create_directories(dir / "config.json");
  EXPECT_THAT(Call("get_config"), IsErrorEnvelope(500, HasSubstr("config.json")));
  fs::remove(dir / "config.json");

  studio_test::WriteFile(dir / "config.json", R"({"v":1})");
  EXPECT_EQ(Answer("get_config"), R"({"v":1})");
  // Both texts are seven bytes long, so a check by file size alone would miss this change.
  studio_test::WriteFile(dir / "config.json", R"(["v",2])");
  EXPECT_EQ(Answer("get_config"), R"(["v",2])");
}

// Both handlers read the working directory anew at each request.
TEST(WorkingDirectoryTest, ChangeIsSeenByTheNextRequest) {
  // Both folders are filled before the first request, so between the two blocks nothing but the
  // working directory changes.
  TempDir first;
  TempDir second;
  studio_test::WriteFile(first / "config.json", R"({"library":"first"})");
  studio_test::WriteFile(first / "manual/one.md", "");
  studio_test::WriteFile(second / "config.json", R"({"library":"second"})");
  studio_test::WriteFile(second / "manual/two.md", "");
  {
    // The block's end destroys this object before the second folder is entered.
    ScopedCwd cwd(first.path());
    EXPECT_EQ(Answer("get_config"), R"({"library":"first"})");
    EXPECT_EQ(Answer("list_help_files"), R"([{"id":"one.md","title":"One"}])");
  }
  {
    ScopedCwd cwd(second.path());
    EXPECT_EQ(Answer("get_config"), R"({"library":"second"})");
    EXPECT_EQ(Answer("list_help_files"), R"([{"id":"two.md","title":"Two"}])");
  }
}

#ifndef _WIN32  // a folder in use cannot be removed there
TEST(WorkingDirectoryTest, RemovedWorkingDirectoryIsA500) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  // The process still stands in the folder it deletes here, so its working directory no longer has
  // a path.
  fs::remove_all(dir.path());
  // Neither handler may take this for a missing manual or config file, which would give an empty
  // list or an empty object.
  EXPECT_THAT(Call("list_help_files"),
              IsErrorEnvelope(500, HasSubstr("cannot determine the working directory")));
  EXPECT_THAT(Call("get_config"),
              IsErrorEnvelope(500, HasSubstr("cannot determine the working directory")));
}
#endif

}  // namespace
