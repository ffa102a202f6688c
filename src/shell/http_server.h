#pragma once

#include <httplib.h>

namespace tillora::shell {

// httplib's server, with the head of every request held to a deadline: a client that trickles its
// bytes, or sends none, gives its worker back within seconds instead of holding it for good.
class HttpServer : public httplib::Server {
  private:
    bool process_and_close_socket(socket_t sock) override;
};

}  // namespace tillora::shell
