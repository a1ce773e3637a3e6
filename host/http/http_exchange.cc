/*
 * Reads a request's fields as views and turns an HttpAnswer into a RESTinio response. SendAnswer
 * sets the headers, then takes the content from an open file, from text tied to a budget lease, or
 * from plain text. The chosen source is moved into the response, so it no longer depends on the
 * caller's answer.
 */
#include "host/http/http_exchange.h"

#include <ctime>
#include <exception>
#include <memory>
#include <string>

#include "host/routing/dispatch.h"

namespace studio_host {
namespace {

std::string_view FieldOf(const restinio::http_request_header_t& header,
                         restinio::http_field_t field) {
  const auto value = header.opt_value_of(field);
  return value ? std::string_view(value->data(), value->size()) : std::string_view();
}

// Content that holds its share of the answer budget until RESTinio has
// written or dropped it.
struct BudgetedBody {
  // Text and lease share one object, so the lease goes when the last reference to the content
  // does. RESTinio reads a shared body through data() and size().
  std::string text;
  AnswerBudget::Lease lease;

  const char* data() const { return text.data(); }
  std::size_t size() const { return text.size(); }
};

// The Date of answers made now, formatted once a second on each thread.
const std::string& DateNow() {
  // The clock does not give -1 in practice, so the first call formats. Being per thread, the text
  // needs no lock, but a later call on the same thread may overwrite it.
  thread_local std::time_t formatted = -1;
  thread_local std::string text;
  if (const std::time_t now = std::time(nullptr); now != formatted) {
    text = HttpDate(now);
    formatted = now;
  }
  return text;
}

}  // namespace

RequestFields ReadRequestFields(const HostRequest& req) {
  const auto& header = req.header();
  using restinio::http_field;
  RequestFields fields;
  fields.method = header.method().c_str();
  fields.if_none_match = FieldOf(header, http_field::if_none_match);
  fields.if_modified_since = FieldOf(header, http_field::if_modified_since);
  fields.range = FieldOf(header, http_field::range);
  fields.if_range = FieldOf(header, http_field::if_range);
  fields.accept_encoding = FieldOf(header, http_field::accept_encoding);
  return fields;
}

void SendAnswer(const HostRequestHandle& req, HttpAnswer answer, restinio::write_status_cb_t sent,
                AnswerBudget::Lease lease) try {
  auto response =
      req->create_response<restinio::user_controlled_output_t>(restinio::http_status_line_t(
          restinio::http_status_code_t(static_cast<std::uint16_t>(answer.status)),
          ReasonPhrase(answer.status)));
  response.append_header(restinio::http_field::date, DateNow());
  response.append_header("X-Content-Type-Options", "nosniff");
  for (auto& [name, value] : answer.headers) response.append_header(name, std::move(value));
  if (answer.close_connection || answer.close_now) response.connection_close();
  // Set by hand because RESTinio does not work out the length for user-controlled output; for HEAD
  // it also differs from the empty body.
  response.set_content_length(answer.content_length);
  if (answer.send_content) {
    if (answer.file.is_valid()) {
      // With file_offset 100 and content_length 50, bytes 100 to 149 are sent. The descriptor
      // moves into the response, which then owns it.
      const restinio::file_meta_t meta(answer.file_size, {});
      response.set_body(
          restinio::sendfile(std::move(answer.file), meta, restinio::sendfile_default_chunk_size)
              .offset_and_size(answer.file_offset, answer.content_length));
    } else if (lease.bytes() > 0) {
      response.set_body(
          std::make_shared<BudgetedBody>(BudgetedBody{std::move(answer.body), std::move(lease)}));
    } else {
      response.set_body(std::move(answer.body));
    }
  }
  response.done(std::move(sent));
} catch (const std::exception&) {
  // The connection went away meanwhile; nothing is left to answer.
}

}  // namespace studio_host
