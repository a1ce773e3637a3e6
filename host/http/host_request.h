// The type of the requests RESTinio hands the host: each carries the
// reservation of its body (host/routing/body_budget.h), returned when the request
// goes, that is once its answer is written and nothing refers to its body.

#ifndef STUDIO_HOST_HTTP_HOST_REQUEST_H_
#define STUDIO_HOST_HTTP_HOST_REQUEST_H_

#include <memory>

#include <restinio/request_handler.hpp>

#include "host/routing/body_budget.h"

namespace studio_host {

struct RequestExtra {
  BodyTicket body_ticket;
  // The connection that read it, by which Drain knows it.
  const void* connection = nullptr;
};

// The traits' extra_data_factory_t.
struct RequestExtraFactory {
  using data_t = RequestExtra;
  // Takes the reservation from the connection that makes the request
  // (host/http/connection_socket.h).
  void make_within(restinio::extra_data_buffer_t<data_t> buffer);
};

using HostRequest = restinio::generic_request_t<RequestExtra>;
using HostRequestHandle = restinio::generic_request_handle_t<RequestExtra>;

}  // namespace studio_host

#endif  // STUDIO_HOST_HTTP_HOST_REQUEST_H_
