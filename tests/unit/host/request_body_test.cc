/*
 * Checks how ParseBody turns a content type and the raw bytes of a body into the JSON value, form
 * fields and files of a request. Bad JSON and malformed forms fail in different ways: JSON errors
 * are kept in the request for whoever asks for the value, while a broken multipart body makes
 * ParseBody itself return an error. The short call with type and text parses by content type
 * alone. The call with a BodyInput also says what the route reads and can name the owner of the
 * bytes.
 */
#include "host/routing/request_body.h"

#include <gtest/gtest.h>

#include "studio/json/writer.h"
#include "tests/support/http_client.h"
#include "tests/support/matchers.h"

namespace {

using studio_host::ParseBody;
using studio_test::FormPart;
using studio_test::IsOk;
using studio_test::MultipartBody;
using studio_test::MultipartContentType;
using studio_test::StatusIs;

// ParseBody succeeds in all four cases; whether there is a value shows only in json(), and
// json_error() holds the status to answer with when there is none.
TEST(RequestBodyTest, JsonBodies) {
  studio::Request ok;
  ASSERT_THAT(ParseBody("application/json; charset=utf-8", R"({"id":1})", &ok), IsOk());
  ASSERT_NE(ok.json(), nullptr);
  EXPECT_EQ(studio::json::WriteCompact(*ok.json()), R"({"id":1})");

  studio::Request vendor;
  // The media type is compared without regard to case, and a +json suffix counts as JSON.
  ASSERT_THAT(ParseBody("Application/Vnd.Studio+JSON", "[]", &vendor), IsOk());
  EXPECT_NE(vendor.json(), nullptr);

  // Text that does not parse gives 400, whereas a type other than JSON gives 415 below, even
  // though that text would be valid JSON.
  studio::Request broken;
  ASSERT_THAT(ParseBody("application/json", "{", &broken), IsOk());
  EXPECT_EQ(broken.json(), nullptr);
  EXPECT_EQ(broken.json_error().status, 400);

  studio::Request not_json;
  ASSERT_THAT(ParseBody("text/plain", R"({"id":1})", &not_json), IsOk());
  EXPECT_EQ(not_json.json(), nullptr);
  EXPECT_EQ(not_json.json_error().status, 415);
}

TEST(RequestBodyTest, MultipartFieldsAndFiles) {
  // The third member is the file name. A part without one is a field, and a part with one, even an
  // empty one, is a file.
  const std::string body = MultipartBody({
      {"packId", "p1", std::nullopt},
      {"packId", "second", std::nullopt},
      {"empty", "", std::nullopt},
      {"file_a", std::string("\x89PNG\r\n\0x", 8), std::string("a.png")},
      {"file_b", "", std::string("")},
  });
  studio::Request request;
  ASSERT_THAT(ParseBody(MultipartContentType(), body, &request), IsOk());
  ASSERT_NE(request.form("packId"), nullptr);
  // "packId" is sent twice, and the first value is the one that counts.
  EXPECT_EQ(*request.form("packId"), "p1");
  ASSERT_NE(request.form("empty"), nullptr);
  EXPECT_EQ(*request.form("empty"), "");
  EXPECT_EQ(request.form("absent"), nullptr);
  // Fields and files are looked up apart, so an upload is not found as a field.
  EXPECT_EQ(request.form("file_a"), nullptr);
  ASSERT_NE(request.file("file_a"), nullptr);
  EXPECT_EQ(request.file("file_a")->filename(), "a.png");
  // The length is given because the bytes contain a NUL, at which a plain literal would end: 8
  // bytes, two of them from the NUL on.
  EXPECT_EQ(request.file("file_a")->bytes(), std::string("\x89PNG\r\n\0x", 8));
  ASSERT_NE(request.file("file_b"), nullptr);  // an empty filename still makes an upload
  EXPECT_EQ(request.file("file_b")->filename(), "");
}

// What the route reads decides what is parsed: a JSON route gets nothing
// from a form, however broken, and a form route nothing from JSON.
TEST(RequestBodyTest, TheRoutesBodyKindDecidesWhatIsParsed) {
  using studio::BodyKind;
  using studio_host::BodyInput;
  studio::Request json_route;
  // This body has no boundary and would be refused if it were parsed as a form. For a JSON route
  // it is left unread, and the content type alone leads to 415.
  ASSERT_THAT(ParseBody(BodyInput{"multipart/form-data", "garbage", BodyKind::kJson}, &json_route),
              IsOk());
  EXPECT_EQ(json_route.json(), nullptr);
  EXPECT_EQ(json_route.json_error().status, 415);
  studio::Request urlencoded;
  ASSERT_THAT(ParseBody(BodyInput{"application/x-www-form-urlencoded", "a=%FF", BodyKind::kJson},
                        &urlencoded),
              IsOk());
  EXPECT_EQ(urlencoded.form("a"), nullptr);
  studio::Request form_route;
  // The body is valid JSON, yet a form route gets no value from it.
  ASSERT_THAT(ParseBody(BodyInput{"application/json", "{}", BodyKind::kForm}, &form_route), IsOk());
  EXPECT_EQ(form_route.json(), nullptr);
  // Any route parses by type.
  EXPECT_THAT(ParseBody("multipart/form-data", "garbage", &form_route),
              StatusIs(studio::StatusCode::kInvalidArgument, "without a valid boundary"));
}

// An upload is a view into the body, not a copy, so it has to keep the owner of those bytes alive.
TEST(RequestBodyTest, UploadsReferToTheBodyOfTheirOwner) {
  const auto owner =
      std::make_shared<const std::string>(MultipartBody({{"file", "bytes", "a.png"}}));
  // This pointer shares ownership with the one above under an untyped pointer, which accounts for
  // the second of the three references counted at the end.
  const std::shared_ptr<const void> held = owner;
  studio::Request request;
  ASSERT_THAT(ParseBody(studio_host::BodyInput{MultipartContentType(), *owner,
                                               studio::BodyKind::kForm, &held},
                        &request),
              IsOk());
  ASSERT_NE(request.file("file"), nullptr);
  const std::string_view bytes = request.file("file")->bytes();
  EXPECT_EQ(bytes, "bytes");
  // The view must start inside the owner's buffer; equal contents alone would also hold for a
  // copy.
  EXPECT_TRUE(bytes.data() >= owner->data() && bytes.data() < owner->data() + owner->size());
  EXPECT_EQ(owner.use_count(), 3);  // owner, held and the upload
}

// A backslash escapes only another backslash or a quote. Before any other character, as in
// C:\images, it is part of the name, so Windows paths arrive unchanged.
TEST(RequestBodyTest, BackslashesInFileNamesStayUnlessTheyEscape) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(C:\images\icon.png)", R"(C:\images\icon.png)"},
      {R"(a\\b.png)", R"(a\b.png)"},
      {R"(say \"hi\".png)", R"(say "hi".png)"},
  };
  for (const auto& [sent, received] : cases) {
    studio::Request request;
    ASSERT_TRUE(
        ParseBody(MultipartContentType(), MultipartBody({{"file", "x", sent}}), &request).ok())
        << sent;
    ASSERT_NE(request.file("file"), nullptr) << sent;
    EXPECT_EQ(request.file("file")->filename(), received);
  }
}

TEST(RequestBodyTest, UrlEncodedFields) {
  studio::Request request;
  // The plus sign becomes a space and %5B%5D becomes []. The first "packId" wins, and both "flag"
  // without an equals sign and "e=" with nothing after it give empty values. The pairs without a
  // name do not make the body fail.
  ASSERT_TRUE(ParseBody("application/x-www-form-urlencoded",
                        "packId=p+1&assets=%5B%5D&packId=x&flag&=v&&e=", &request)
                  .ok());
  EXPECT_EQ(*request.form("packId"), "p 1");
  EXPECT_EQ(*request.form("assets"), "[]");
  EXPECT_EQ(*request.form("flag"), "");
  EXPECT_EQ(*request.form("e"), "");
  EXPECT_EQ(request.file("packId"), nullptr);
}

TEST(RequestBodyTest, MalformedMultipartIsAnError) {
  const std::string good = MultipartBody({{"a", "b", std::nullopt}});
  const std::string type = MultipartContentType();
  // This part is framed correctly and lacks only its Content-Disposition header, so the error is
  // about the header and not the framing.
  const std::string no_disposition = std::string("--") + studio_test::kBoundary +
                                     "\r\nContent-Type: text/plain\r\n\r\nx\r\n--" +
                                     studio_test::kBoundary + "--\r\n";
  struct Case {
    const char* what;
    std::string content_type;
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {"truncated", type, good.substr(0, good.size() / 2), "malformed multipart body"},
      {"wrong boundary", "multipart/form-data; boundary=other", good, "malformed multipart body"},
      {"no boundary", "multipart/form-data", good, "multipart body without a valid boundary"},
      {"garbage", type, "garbage", "malformed multipart body"},
      {"no disposition", type, no_disposition, "multipart part without Content-Disposition"},
  };
  for (const Case& c : cases) {
    studio::Request r;
    EXPECT_THAT(ParseBody(c.content_type, c.body, &r),
                StatusIs(studio::StatusCode::kInvalidArgument, c.error))
        << c.what;
  }
  studio::Request empty;
  // A closing boundary with no parts before it is an empty form, not an error.
  EXPECT_THAT(ParseBody(type, std::string("--") + studio_test::kBoundary + "--\r\n", &empty),
              IsOk());
}

}  // namespace
