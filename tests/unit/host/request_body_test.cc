#include "host/request_body.h"

#include <gtest/gtest.h>

#include "studio/json/writer.h"
#include "tests/support/http_client.h"

namespace {

using studio_host::ParseBody;
using studio_test::FormPart;
using studio_test::MultipartBody;
using studio_test::MultipartContentType;

TEST(RequestBodyTest, JsonBodies) {
  studio::Request ok;
  ASSERT_TRUE(ParseBody("application/json; charset=utf-8", R"({"id":1})", &ok).ok());
  ASSERT_NE(ok.json(), nullptr);
  EXPECT_EQ(studio::json::WriteCompact(*ok.json()), R"({"id":1})");

  studio::Request vendor;
  ASSERT_TRUE(ParseBody("Application/Vnd.Studio+JSON", "[]", &vendor).ok());
  EXPECT_NE(vendor.json(), nullptr);

  studio::Request broken;
  ASSERT_TRUE(ParseBody("application/json", "{", &broken).ok());
  EXPECT_EQ(broken.json(), nullptr);
  EXPECT_EQ(broken.json_error().status, 400);

  studio::Request not_json;
  ASSERT_TRUE(ParseBody("text/plain", R"({"id":1})", &not_json).ok());
  EXPECT_EQ(not_json.json(), nullptr);
  EXPECT_EQ(not_json.json_error().status, 415);
}

TEST(RequestBodyTest, MultipartFieldsAndFiles) {
  const std::string body = MultipartBody({
      {"packId", "p1", std::nullopt},
      {"packId", "second", std::nullopt},
      {"empty", "", std::nullopt},
      {"file_a", std::string("\x89PNG\r\n\0x", 8), std::string("a.png")},
      {"file_b", "", std::string("")},
      {"bad", "\xFF", std::nullopt},
  });
  studio::Request request;
  ASSERT_TRUE(ParseBody(MultipartContentType(), body, &request).ok());
  ASSERT_NE(request.form("packId"), nullptr);
  EXPECT_EQ(*request.form("packId"), "p1");
  ASSERT_NE(request.form("empty"), nullptr);
  EXPECT_EQ(*request.form("empty"), "");
  EXPECT_EQ(request.form("absent"), nullptr);
  EXPECT_EQ(request.form("file_a"), nullptr);
  ASSERT_NE(request.file("file_a"), nullptr);
  EXPECT_EQ(request.file("file_a")->filename(), "a.png");
  EXPECT_EQ(request.file("file_a")->bytes(), std::string("\x89PNG\r\n\0x", 8));
  ASSERT_NE(request.file("file_b"), nullptr);  // an empty filename still makes an upload
  EXPECT_EQ(request.file("file_b")->filename(), "");
  EXPECT_EQ(*request.form("bad"), "\xEF\xBF\xBD");
}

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
  studio::Request r;
  EXPECT_FALSE(ParseBody(type, good.substr(0, good.size() / 2), &r).ok()) << "truncated";
  EXPECT_FALSE(ParseBody("multipart/form-data; boundary=other", good, &r).ok()) << "wrong boundary";
  EXPECT_FALSE(ParseBody("multipart/form-data", good, &r).ok()) << "no boundary";
  EXPECT_FALSE(ParseBody(type, "garbage", &r).ok());
  const std::string no_disposition = std::string("--") + studio_test::kBoundary +
                                     "\r\nContent-Type: text/plain\r\n\r\nx\r\n--" +
                                     studio_test::kBoundary + "--\r\n";
  EXPECT_FALSE(ParseBody(type, no_disposition, &r).ok());
  studio::Request empty;
  EXPECT_TRUE(ParseBody(type, std::string("--") + studio_test::kBoundary + "--\r\n", &empty).ok());
}

}  // namespace
