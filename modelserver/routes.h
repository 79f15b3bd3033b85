// HTTP and JSON only: maps the routes of docs/protocol.md onto the Service.
#pragma once

#include "service.h"
#include "tls.h"

#include <functional>
#include <memory>
#include <string>

namespace zs {

class HttpServer {
  public:
    // With a TLS context the server speaks HTTPS only.
    explicit HttpServer(Service& service, TlsContext tls = {});
    ~HttpServer();
    // Binds (port 0 picks a free port); returns the bound port or -1.
    int bind(const std::string& host, int port);
    // Serves until stop() is called from another thread.
    bool listen();
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The whole server program: loads the configuration, opens the databases,
// prints "listening HOST:PORT" on stdout and serves until SIGINT/SIGTERM.
int serve(const ServerConfig& config);

}  // namespace zs
