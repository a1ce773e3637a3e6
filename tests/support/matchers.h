// Matchers for statuses, results and the answer shapes of the handlers and
// the host, so that a failing test prints what it got.
//
//   EXPECT_THAT(ReadFile(path), IsOk());
//   EXPECT_THAT(Parse("[1,"), StatusIs(StatusCode::kInvalidArgument, "offset 3"));
//   EXPECT_THAT(Call("add_asset_definition", request), IsErrorEnvelope(400, "Asset ID..."));
//   EXPECT_THAT(Http(port, "GET", "/x"), IsHttpError(404, "Not Found"));

#ifndef STUDIO_TESTS_SUPPORT_MATCHERS_H_
#define STUDIO_TESTS_SUPPORT_MATCHERS_H_

#include <ostream>
#include <string>

#include <gmock/gmock.h>

#include "studio/json/reader.h"
#include "studio/json/value.h"
#include "studio/json/writer.h"
#include "studio/response.h"
#include "studio/status.h"

namespace studio {

// gtest prints statuses and results with these.
inline void PrintTo(const Status& status, std::ostream* os) { *os << status.ToString(); }
template <typename T>
void PrintTo(const Result<T>& result, std::ostream* os) {
  *os << (result.ok() ? std::string("OK (a value)") : result.status().ToString());
}
inline void PrintTo(const Response& response, std::ostream* os) {
  *os << response.status << " ";
  if (response.escaped) {
    *os << "escaped: " << response.escaped->message;
  } else {
    *os << json::WriteCompact(response.body);
  }
}

}  // namespace studio

namespace studio_test {

namespace internal {

inline const studio::Status& StatusOf(const studio::Status& status) { return status; }
template <typename T>
const studio::Status& StatusOf(const studio::Result<T>& result) {
  return result.status();
}

}  // namespace internal

// A Status or Result that succeeded.
MATCHER(IsOk, "succeeds") {
  const studio::Status& status = internal::StatusOf(arg);
  if (!status.ok()) *result_listener << status.ToString();
  return status.ok();
}

// A Status or Result that failed with `code` and a message containing
// `part`.
MATCHER_P2(StatusIs, code, part,
           "fails with " + std::string(studio::StatusCodeName(code)) +
               " and a message containing \"" + std::string(part) + "\"") {
  const studio::Status& status = internal::StatusOf(arg);
  *result_listener << status.ToString();
  return status.code() == code && status.message().find(part) != std::string::npos;
}

namespace internal {

// `message` (a string, or a matcher of one) as a matcher of strings.
template <typename M>
testing::Matcher<const std::string&> TextMatcher(const M& message) {
  return testing::SafeMatcherCast<const std::string&>(message);
}

// The one text member `name` of an object that holds nothing else.
inline const std::string* OnlyText(const studio::json::Value& body, std::string_view name,
                                   std::size_t members) {
  if (!body.is_object() || body.as_object().size() != members) return nullptr;
  const studio::json::Value* member = body.find(name);
  return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
}

}  // namespace internal

// A handler's answer {"error": message} with `status`; `message` is a string
// or a matcher such as HasSubstr("config.json").
MATCHER_P2(IsErrorEnvelope, status, message,
           "answers " + std::to_string(status) + " {\"error\": " +
               testing::DescribeMatcher<const std::string&>(internal::TextMatcher(message)) + "}") {
  const std::string* text = internal::OnlyText(arg.body, "error", 1);
  return !arg.escaped && arg.status == status && text != nullptr &&
         internal::TextMatcher(message).MatchAndExplain(*text, result_listener);
}

// A handler's answer {"success": false, "message": message} with `status`.
MATCHER_P2(IsFailureOutcome, status, message,
           "answers " + std::to_string(status) + " {\"success\": false, \"message\": " +
               testing::DescribeMatcher<const std::string&>(internal::TextMatcher(message)) + "}") {
  const std::string* text = internal::OnlyText(arg.body, "message", 2);
  const studio::json::Value* success = arg.body.find("success");
  return !arg.escaped && arg.status == status && text != nullptr && success != nullptr &&
         *success == studio::json::Value(false) &&
         internal::TextMatcher(message).MatchAndExplain(*text, result_listener);
}

// A handler's error escaping to the host with `status` and a message
// containing `part`.
MATCHER_P2(EscapesWith, status, part,
           "lets an error escape with " + std::to_string(status) + " and \"" + std::string(part) +
               "\"") {
  return arg.escaped && arg.escaped->status == status &&
         arg.escaped->message.find(part) != std::string::npos;
}

// An HTTP answer (HttpResponse) with `status` and the JSON body
// {"error": message}; `message` is a string or a matcher of one.
MATCHER_P2(IsHttpError, status, message,
           "answers " + std::to_string(status) + " {\"error\": " +
               testing::DescribeMatcher<const std::string&>(internal::TextMatcher(message)) + "}") {
  *result_listener << arg.status << " " << arg.body;
  studio::Result<studio::json::Value> body = studio::json::Parse(arg.body);
  if (arg.status != status || !body.ok()) return false;
  const std::string* text = internal::OnlyText(*body, "error", 1);
  return text != nullptr && internal::TextMatcher(message).Matches(*text);
}

}  // namespace studio_test

#endif  // STUDIO_TESTS_SUPPORT_MATCHERS_H_
