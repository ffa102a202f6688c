#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "error.h"

namespace tillora {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::map<std::string, std::string> headers;
    std::string body;
};

struct HttpResponse {
    long status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct HttpOptions {
    std::chrono::seconds timeout{30};
    std::chrono::seconds connect_timeout{10};
    std::string user_agent = "Tillora";
};

// The program's one HTTP client (libcurl); copies share the options. A default-built client has
// no time-outs and no user agent.
class HttpClient {
  public:
    HttpClient() = default;
    explicit HttpClient(HttpOptions options) : options_(std::make_shared<HttpOptions>(options)) {}

    Result<HttpResponse> send(const HttpRequest& request) const;

    // GETs url into a file; on_start gets the announced size (if any), on_chunk each piece's size.
    // Answers the HTTP status.
    Result<long> download(const std::string& url, const std::filesystem::path& file,
                          const std::function<void(std::optional<uint64_t>)>& on_start,
                          const std::function<void(uint64_t)>& on_chunk) const;

  private:
    std::shared_ptr<const HttpOptions> options_;
};

// Builds the configured client. libcurl is opened by the first request of any client: a request
// fails with an HTTP error when it cannot be.
HttpClient make_http_client();

}  // namespace tillora
