#pragma once

#include <httplib.h>

namespace tillora::shell {

// httplib's server, with the head of every request held to a deadline: a client that trickles its
// bytes, or sends none, gives its worker back within seconds instead of holding it for good.
class HttpServer : public httplib::Server {
  private:
    bool process_and_close_socket(socket_t sock) override;
    // httplib's own running flag stays up until every worker is done, so it cannot tell a worker
    // to finish; the listening socket is gone the moment the server is told to stop.
    bool stopping() const { return svr_sock_ == INVALID_SOCKET; }
};

}  // namespace tillora::shell
