#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tillora {
namespace {

size_t write_body(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

size_t write_header(char* data, size_t size, size_t count, void* out) {
    const std::string line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
        auto value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
    }
    return size * count;
}

struct DownloadSink {
    std::FILE* file = nullptr;
    CURL* curl = nullptr;
    bool started = false;
    const std::function<void(std::optional<uint64_t>)>* on_start = nullptr;
    const std::function<void(uint64_t)>* on_chunk = nullptr;
};

size_t write_file(char* data, size_t size, size_t count, void* out) {
    auto* sink = static_cast<DownloadSink*>(out);
    if (!sink->started) {
        sink->started = true;
        curl_off_t length = -1;
        curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        (*sink->on_start)(length >= 0 ? std::optional<uint64_t>(length) : std::nullopt);
    }
    const size_t written = std::fwrite(data, size, count, sink->file) * size;
    (*sink->on_chunk)(written);
    return written;
}

// The options every request shares.
void apply_options(CURL* h, const HttpOptions* options) {
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    if (options != nullptr) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options->timeout.count() * 1000));
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options->connect_timeout.count() * 1000));
        curl_easy_setopt(h, CURLOPT_USERAGENT, options->user_agent.c_str());
    }
}

// `answered`: a status line came before the failure.
AppError::NetCause cause_of(CURLcode code, bool answered) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
            return AppError::NetCause::Connect;
        case CURLE_SEND_ERROR:
            return AppError::NetCause::Send;
        case CURLE_OPERATION_TIMEDOUT:
            return AppError::NetCause::Timeout;
        case CURLE_GOT_NOTHING:
            return AppError::NetCause::NoAnswer;
        case CURLE_RECV_ERROR:
            return answered ? AppError::NetCause::Other : AppError::NetCause::NoAnswer;
        default:
            return AppError::NetCause::Other;
    }
}

}  // namespace

HttpClient make_http_client() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return HttpClient{};
    return HttpClient(HttpOptions{});
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(AppError::http("could not start the HTTP client"));
    HttpResponse response;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                            curl_slist_free_all);
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    apply_options(h, options_.get());
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, write_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);
    const CURLcode code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    if (code != CURLE_OK) {
        return std::unexpected(
            AppError::http(curl_easy_strerror(code), cause_of(code, response.status != 0)));
    }
    return response;
}

Result<long> HttpClient::download(const std::string& url, const std::filesystem::path& file,
                                  const std::function<void(std::optional<uint64_t>)>& on_start,
                                  const std::function<void(uint64_t)>& on_chunk) const {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(AppError::http("could not start the HTTP client"));
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(file.c_str(), "wb"),
                                                           std::fclose);
    if (!out) return std::unexpected(AppError::io("cannot write " + file.string()));
    DownloadSink sink{out.get(), curl.get(), false, &on_start, &on_chunk};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    apply_options(h, options_.get());
    // A download may take longer than one request; only a stalled transfer is given up.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_file);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) return std::unexpected(AppError::http(curl_easy_strerror(code)));
    if (std::fflush(out.get()) != 0)
        return std::unexpected(AppError::io("cannot write " + file.string()));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace tillora
