/*
 * Builds the JSON answer first, then adds header fields; taking the response by value lets its
 * strings be moved out.
 */
#include "host/json_answer.h"

#include <utility>

namespace studio_host {

HttpAnswer AnswerOf(HostResponse response, const RequestFields& request) {
  HttpAnswer answer =
      JsonAnswer(response.status, std::move(response.body), request.method == "HEAD");
  answer.Add("Cache-Control", "no-cache");
  if (!response.allow.empty()) answer.Add("Allow", std::move(response.allow));
  return answer;
}

}  // namespace studio_host
