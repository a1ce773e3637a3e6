// Streams of events: a copied document reads as the tree writes it, what
// Parse refuses a stream refuses, and what only a tree can settle (repeated
// names) fails for the caller to take the tree instead.

#include "studio/json/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "studio/json/reader.h"
#include "studio/json/writer.h"
#include "tests/support/matchers.h"

namespace {

using studio::StatusCode;
using studio::json::CompactWriter;
using studio::json::CopyDocument;
using studio::json::EventHandler;
using studio::json::LineEnd;
using studio::json::NonFinite;
using studio::json::Parse;
using studio::json::StoredWriter;
using studio::json::Value;
using studio::json::WriteCompact;
using studio::json::WriteStored;
using studio_test::IsOk;
using studio_test::StatusIs;

// What Parse and CopyDocument must do with one text. With kSame both succeed and give the same
// output, with kRefused both fail, and with kTreeOnly Parse succeeds where the copy fails.
enum class Outcome { kSame, kRefused, kTreeOnly };

// The text is a std::string because some cases hold a NUL or bytes that are not UTF-8.
struct CopyCase {
  std::string text;
  Outcome outcome;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its JSON text.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.text; }

class CopyTest : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyTest, CopiesAsTheTreeWritesOrFails) {
  const CopyCase& c = GetParam();
  for (NonFinite non_finite : {NonFinite::kWords, NonFinite::kNull}) {
    // This bracket stands in the string before the writer exists. The writer appends behind it, so
    // the expected texts begin with "[[1".
    std::string out = "[";
    studio::Status copied;
    {
      // The writer lives in a block of its own, so it is destroyed before `out` is compared.
      CompactWriter writer(&out, non_finite);
      writer.StartArray();  // the copy follows a value: a comma goes in
      writer.Write(Value(1));
      copied = CopyDocument(c.text, writer);
    }
    auto tree = Parse(c.text);
    switch (c.outcome) {
      case Outcome::kSame:
        ASSERT_THAT(tree, IsOk());
        ASSERT_THAT(copied, IsOk());
        // The array is left open, so the text ends with the copied value: " \t\r\n{} \n" gives
        // "[[1,{}". The tree is written with the same non_finite, since a NaN comes out
        // differently under the two settings.
        EXPECT_EQ(out, "[[1," + WriteCompact(*tree, non_finite));
        break;
      case Outcome::kRefused:
        EXPECT_FALSE(tree.ok());
        EXPECT_THAT(copied, StatusIs(StatusCode::kInvalidArgument, ""));
        // The comma after 1 must be gone too, even when the fault comes late, as in "{} {}", where
        // a whole value precedes it.
        EXPECT_EQ(out, "[[1");  // nothing of the document is left
        break;
      case Outcome::kTreeOnly:
        EXPECT_THAT(tree, IsOk());
        // The code of the failure is left open here; the ReadEvents test below expects
        // kAlreadyExists for a repeated name.
        EXPECT_FALSE(copied.ok());
        EXPECT_EQ(out, "[[1");
        break;
    }
  }
}

std::vector<CopyCase> Cases() {
  std::vector<CopyCase> cases;
  for (const char* same :
       {" \t\r\n{} \n", "[]", R"({"b":1,"a":[true,false,null]})", R"({"a":{},"b":[[],{}]})",
        "123456789012345678901234567890", "-9223372036854775808", "9223372036854775808", "-0",
        "-0.0", "1E2", "0.1", "1e-400", "1e400", R"([1.5e999, "1e999", -1E+400])", "NaN",
        "[Infinity,-Infinity]", "\"9\"", R"("a\"\\\/\b\f\n\r\t\u0001")", R"("\ud83d\ude00 한국어")",
        R"({"\u0041":"\u0000"})",
        // The same name in two objects is no repeat.
        R"([{"a":1},{"a":2,"b":{"a":3}}])"}) {
    cases.push_back({same, Outcome::kSame});
  }
  // A literal turned into a string without a length ends at its first NUL, so the two cases with a
  // raw NUL pass their sizes, 5 and 4.
  for (const std::string& refused : {std::string(""),
                                     std::string("\xEF\xBB\xBF{}"),
                                     std::string("{} {}"),
                                     std::string("{}\0{}", 5),
                                     std::string("[1\0]", 4),
                                     std::string("01"),
                                     std::string("[1,]"),
                                     std::string("{\"a\" 1}"),
                                     std::string("Inf"),
                                     std::string("-NaN"),
                                     std::string("tru"),
                                     std::string("\"\\ud800\""),
                                     std::string("\"\\udc00\""),
                                     std::string("{\"\\udc00\":1}"),
                                     std::string("\"a\xFF\""),
                                     std::string("\"\xED\xA0\x80\""),
                                     std::string("\"open"),
                                     std::string("{\"x\xF1"),
                                     std::string(1001, '['),
                                     std::string("[\"a\",1.]")}) {
    cases.push_back({refused, Outcome::kRefused});
  }
  for (const char* tree_only : {R"({"a":1,"b":2,"a":3})", R"([{"x":{"y":1,"y":2}}])",
                                // Names compare as undone escapes.
                                R"({"\u0061":1,"b":{"\u0063\u0064":2,"c\u0064":3},"a":4})"}) {
    cases.push_back({tree_only, Outcome::kTreeOnly});
  }
  // Escaped names alone do not force the tree. These undo to a, b and c with a newline, all
  // different, and the inner a and b belong to another object.
  cases.push_back({R"({"\u0061":1,"\u0062":{"a":"\\","b":"\u00e9"},"c\n":2})", Outcome::kSame});
  cases.push_back({std::string(400, '7'), Outcome::kSame});
  // The exponent makes this a double of about -8.9e397, beyond the range that ends near 1.8e308.
  // The 400 sevens above have no exponent and are an integer.
  cases.push_back({"-" + std::string(400, '8') + "e-2", Outcome::kSame});
  // Objects of more members are checked in a table, of very many by
  // sorting.
  for (int members : {9, 40, 600}) {
    // The text ends in a comma, so both cases below add one more member: 9 gives k0 to k8 and then
    // a tenth name.
    std::string large = "{";
    for (int i = 0; i < members; ++i)
      large += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    cases.push_back({large + "\"last\":0}", Outcome::kSame});
    // k3 exists at all three sizes, and its repeat comes last, after the other members have been
    // read.
    cases.push_back({large + "\"k3\":\"late\"}", Outcome::kTreeOnly});
  }
  // Nesting of exactly kMaxDepth must still be taken by both readers.
  const int limit = studio::json::kMaxDepth;
  cases.push_back({std::string(limit, '[') + std::string(limit, ']'), Outcome::kSame});
  return cases;
}

// ValuesIn copies the cases out of the temporary vector. Tests are numbered by position, so a case
// put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Json, CopyTest, testing::ValuesIn(Cases()));

// Takes the members of the root object as a table says (by name: copied to
// its own writer, skipped, or else as events), and records the events.
class Recorder : public EventHandler {
 public:
  // The writer is borrowed and must outlive the recorder. It may be null if no member is named
  // "copy".
  explicit Recorder(CompactWriter* copies) : copies_(copies) {}

  Take BeginValue(CompactWriter** copy_to) override {
    log_ += "<";
    if (key_ == "copy") {
      *copy_to = copies_;
      return Take::kCopy;
    }
    return key_ == "skip" ? Take::kSkip : Take::kEvents;
  }
  bool StartObject() override { return Log("{"); }
  // Names and texts that are not plain are marked with a "*".
  bool Key(std::string_view name, bool plain) override {
    key_ = name;
    return Log(std::string(name) + (plain ? ":" : "*:"));
  }
  bool EndObject() override { return Log("}"); }
  bool StartArray() override { return Log("["); }
  bool EndArray() override { return Log("]"); }
  bool String(std::string_view text, bool plain) override {
    return Log("'" + std::string(text) + (plain ? "'" : "'*")) && text != "stop";
  }
  bool Scalar(const Value& value) override { return Log(WriteCompact(value)); }

  const std::string& log() const { return log_; }

 private:
  bool Log(const std::string& text) {
    log_ += text;
    return true;
  }

  CompactWriter* copies_;
  std::string key_;
  std::string log_;
};

TEST(ReadEventsTest, CopiesSkipsAndHandsOverValuesAsTheHandlerSays) {
  std::string copies;
  std::string log;
  {
    CompactWriter writer(&copies, NonFinite::kNull);
    writer.StartArray();
    Recorder recorder(&writer);
    EXPECT_THAT(studio::json::ReadEvents(
                    R"({"a": [1, "x"], "t\"": "\u00e9\t", "copy": {"k": [NaN, "\u00e9"]},
                        "skip": {"d": 1, "d": 2},
                        "b": null, "copy": 2.5})",
                    recorder),
                StatusIs(StatusCode::kAlreadyExists, "repeats"));
    log = recorder.log();
    writer.EndArray();
  }
  // Every value begins with "<"; a repeat inside a skipped value counts for
  // nothing, a repeated name of the root stops the reading at its end.
  EXPECT_EQ(log, "<{a:<[<1<'x']t\"*:<'\xC3\xA9\t'*copy:<skip:<b:<nullcopy:<");
  EXPECT_EQ(copies, "[{\"k\":[null,\"\xC3\xA9\"]},2.5]");
}

TEST(ReadEventsTest, TheHandlerStopsTheReading) {
  CompactWriter* none = nullptr;
  Recorder recorder(none);
  EXPECT_THAT(studio::json::ReadEvents(R"(["go", "stop", "never"])", recorder),
              StatusIs(StatusCode::kInvalidArgument, "stopped"));
  // The "<" of "never" is missing: no further value is begun once String has returned false.
  EXPECT_EQ(recorder.log(), "<[<'go'<'stop'");
}

TEST(CompactWriterTest, WritesWhatWriteCompactWritesAndRewinds) {
  std::string out;
  {
    CompactWriter writer(&out, NonFinite::kWords);
    writer.StartObject();
    writer.Key("a");
    writer.String("q\"");
    // The mark is taken after the whole member "a", so rewinding removes the next name, its value
    // and the comma between. Key("b") then writes a single comma of its own.
    const CompactWriter::Mark mark = writer.mark();
    writer.Key("dropped");
    writer.Raw("[1,2]");
    writer.Rewind(mark);
    writer.Key("b");
    writer.Write(*Parse(R"([1e400, {"c": -0.0}, null, true])"));
    writer.Key("e");
    writer.StartArray();
    writer.EndArray();
    writer.EndObject();
  }
  EXPECT_EQ(out, R"({"a":"q\"","b":[Infinity,{"c":-0.0},null,true],"e":[]})");
}

// Hands every event of a document to a StoredWriter; the members named
// "whole" are written whole, from their tree.
class ToStored : public EventHandler {
 public:
  explicit ToStored(StoredWriter& out) : out_(out) {}
  Take BeginValue(CompactWriter**) override { return Take::kEvents; }
  bool StartObject() override {
    out_.StartObject();
    return true;
  }
  bool Key(std::string_view name, bool plain) override {
    plain ? out_.PlainKey(name) : out_.Key(name);
    return true;
  }
  bool EndObject() override {
    out_.EndObject();
    return true;
  }
  bool StartArray() override {
    out_.StartArray();
    return true;
  }
  bool EndArray() override {
    out_.EndArray();
    return true;
  }
  bool String(std::string_view text, bool plain) override {
    plain ? out_.PlainString(text) : out_.String(text);
    return true;
  }
  bool Scalar(const Value& value) override {
    out_.Write(value);
    return true;
  }

 private:
  StoredWriter& out_;
};

// A document written from its events, or partly from trees, is what
// WriteStored writes of it, byte for byte.
TEST(StoredWriterTest, WritesWhatWriteStoredWrites) {
  const char* documents[] = {
      R"({"a": [1, 2.50, {"b": {}, "c": []}], "d\"": "\u00e9\n", "e": [[[]]], "f": {"g": null}})",
      R"([1E2, -0.0, NaN, true, "x"])",
      R"("alone")",
      R"(7)",
      R"({})",
      R"([])",
      R"({"assets": [{"id": "a", "views": {"icon": "a.png"}}], "categories": []})"};
  for (const char* text : documents) {
    auto tree = Parse(text);
    ASSERT_THAT(tree, IsOk());
    for (const auto& [indent, line_end] : {std::pair{2, LineEnd::kLf}, {4, LineEnd::kCrLf}}) {
      std::string out;
      {
        StoredWriter writer(&out, indent, line_end);
        ToStored events(writer);
        ASSERT_THAT(studio::json::ReadEvents(text, events), IsOk());
      }
      EXPECT_EQ(out, WriteStored(*tree, indent, line_end)) << text;
    }
  }
  // Whole values written amid the events keep the depth they stand at.
  std::string out;
  {
    StoredWriter writer(&out, 2, LineEnd::kLf);
    writer.StartObject();
    writer.Key("a");
    writer.StartArray();
    writer.Write(*Parse(R"({"b": [1, {}]})"));
    writer.Write(*Parse(R"([])"));
    writer.EndArray();
    writer.EndObject();
  }
  EXPECT_EQ(out, WriteStored(*Parse(R"({"a": [{"b": [1, {}]}, []]})"), 2, LineEnd::kLf));
}

}  // namespace
