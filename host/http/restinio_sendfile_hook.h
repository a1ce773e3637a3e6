// Files that answers send go out with the operating system's own sendfile
// (TransmitFile on Windows) although connections use the host's socket
// (host/http/connection_socket.h): RESTinio 0.6 has that path only for a plain
// TCP socket and would otherwise read files through a buffer. This
// specialises its private sendfile_operation_runner_t for the host's socket
// to run RESTinio's TCP runner on the socket within, with the connection
// marked current when the operation completes, as its own completions are.
//
// Written for RESTinio 0.6, like host/http/restinio_parser_hook.h, which asserts
// the version: it relies on sendfile_operation_base_t and the TCP runner's
// constructor (the Windows one takes the sendfile_t to own its handle).
// Included by the HTTP server only, after RESTinio.

#ifndef STUDIO_HOST_HTTP_RESTINIO_SENDFILE_HOOK_H_
#define STUDIO_HOST_HTTP_RESTINIO_SENDFILE_HOOK_H_

#include <memory>
#include <utility>

#include <restinio/all.hpp>

#include "host/http/connection_socket.h"

namespace restinio::impl {

template <>
class sendfile_operation_runner_t<studio_host::ConnectionSocket> final
    : public sendfile_operation_base_t {
 public:
  sendfile_operation_runner_t(sendfile_t& sf, default_asio_executor executor,
                              studio_host::ConnectionSocket& socket,
                              after_sendfile_cb_t after_sendfile_cb)
      : native_(std::make_shared<sendfile_operation_runner_t<asio_ns::ip::tcp::socket>>(
            sf, std::move(executor), socket.lowest_layer(),
            [state = socket.state(), after = std::move(after_sendfile_cb)](
                const asio_ns::error_code& ec, file_size_t sent) {
              studio_host::CurrentConnectionScope scope(state.get());
              after(ec, sent);
            })) {
    socket.state()->NoteWriting();
  }

  void start() override { native_->start(); }

 private:
  std::shared_ptr<sendfile_operation_runner_t<asio_ns::ip::tcp::socket>> native_;
};

}  // namespace restinio::impl

#endif  // STUDIO_HOST_HTTP_RESTINIO_SENDFILE_HOOK_H_
