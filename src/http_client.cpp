/*
 * Sends HTTP requests through a libcurl that is opened at run time, and turns its result codes
 * into the program's errors. Both public methods first fetch the shared function table, then make
 * an easy handle of their own, set the options and let the blocking perform call drive the
 * callbacks. Those callbacks collect the answer in memory for a plain request, or stream it into a
 * file for a download. What the option pointers refer to must stay alive until perform returns.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "shared_library.h"

namespace tillora {
namespace {

// The functions of libcurl used here. The library is opened by the first request, not with the
// program: it and the Kerberos, LDAP, SSH, RTMP and GnuTLS libraries under it took milliseconds of
// every start, and a start makes no request before its first page is served. The members are not
// named after the functions: curl.h makes `curl_easy_setopt` and `curl_easy_getinfo` macros.
struct Curl {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) setopt;
    decltype(&::curl_easy_getinfo) getinfo;
    decltype(&::curl_easy_perform) perform;
    decltype(&::curl_easy_strerror) strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

// Fails on the first function that cannot be bound. The global initialisation has to come before
// any easy handle is made, so the table is handed out only after it succeeded.
Result<Curl> open_curl() {
    const SharedLibrary library("libcurl.so.4");
    Curl curl{};
    TRY(library.bind(curl.global_init, "curl_global_init"));
    TRY(library.bind(curl.easy_init, "curl_easy_init"));
    TRY(library.bind(curl.easy_cleanup, "curl_easy_cleanup"));
    TRY(library.bind(curl.setopt, "curl_easy_setopt"));
    TRY(library.bind(curl.getinfo, "curl_easy_getinfo"));
    TRY(library.bind(curl.perform, "curl_easy_perform"));
    TRY(library.bind(curl.strerror, "curl_easy_strerror"));
    TRY(library.bind(curl.slist_append, "curl_slist_append"));
    TRY(library.bind(curl.slist_free_all, "curl_slist_free_all"));
    if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return std::unexpected(AppError::http("could not start the HTTP client"));
    return curl;
}

// Opened once, by the first request; every request fails as the client's own failure when it
// cannot be.
Result<const Curl*> curl_api() {
    // A function-local static is initialised once even when several threads arrive together. A
    // failure is kept as well: later requests get the same error and no new attempt is made.
    static const Result<Curl> opened = open_curl();
    if (!opened) return std::unexpected(AppError::http(opened.error().detail()));
    return &*opened;
}

// An easy handle, cleaned up by the library it came from.
struct EasyCleanup {
    // Must outlive the handle; curl_api answers a pointer into a static, which does.
    const Curl* api;
    void operator()(CURL* handle) const { api->easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

Result<EasyHandle> easy_handle(const Curl& api) {
    EasyHandle handle(api.easy_init(), EasyCleanup{&api});
    if (!handle) return std::unexpected(AppError::http("could not start the HTTP client"));
    return handle;
}

// libcurl calls this once per piece of the body, so it appends. Answering any number other than
// the bytes received would abort the transfer.
size_t write_body(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Gets one header line per call. "Content-Type: text/html\r\n" is stored as "content-type" with
// "text/html"; the status line and the closing blank line have no colon and are passed over. A
// repeated name keeps its last value.
size_t write_header(char* data, size_t size, size_t count, void* out) {
    const std::string line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
        auto value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        // For a value of blanks only the search finds nothing, and npos + 1 wraps to 0, so the
        // whole value is erased.
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
    }
    return size * count;
}

// What write_file needs for one download. It owns nothing: the file, the handle and both callbacks
// belong to the running download call.
struct DownloadSink {
    const Curl* api = nullptr;
    std::FILE* file = nullptr;
    CURL* curl = nullptr;
    bool started = false;
    const std::function<void(std::optional<uint64_t>)>* on_start = nullptr;
    const std::function<void(uint64_t)>* on_chunk = nullptr;
};

size_t write_file(char* data, size_t size, size_t count, void* out) {
    auto* sink = static_cast<DownloadSink*>(out);
    // The announced size is known only once the headers are in, so on_start waits for the first
    // piece of the body. libcurl reports -1 when no size was announced, which is passed on as no
    // value.
    if (!sink->started) {
        sink->started = true;
        curl_off_t length = -1;
        sink->api->getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        (*sink->on_start)(length >= 0 ? std::optional<uint64_t>(length) : std::nullopt);
    }
    // After a short write, on a full disk for instance, the answer is smaller than the piece
    // received, and libcurl ends the transfer with a write error.
    const size_t written = std::fwrite(data, size, count, sink->file) * size;
    (*sink->on_chunk)(written);
    return written;
}

// The options every request shares.
void apply_options(const Curl& api, CURL* h, const HttpOptions* options) {
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    api.setopt(h, CURLOPT_NOSIGNAL, 1L);
    api.setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    // Limits redirects too, so a server cannot lead the client to another scheme such as file.
    api.setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    if (options != nullptr) {
        // The options are in seconds and libcurl takes milliseconds: the default 30 becomes 30000.
        api.setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options->timeout.count() * 1000));
        api.setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options->connect_timeout.count() * 1000));
        api.setopt(h, CURLOPT_USERAGENT, options->user_agent.c_str());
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
            // A connection that broke after the status line did bring an answer, so it must not be
            // reported as none.
            return answered ? AppError::NetCause::Other : AppError::NetCause::NoAnswer;
        default:
            return AppError::NetCause::Other;
    }
}

}  // namespace

HttpClient make_http_client() {
    return HttpClient(HttpOptions{});
}

// Any complete answer is a success here, a 404 or 500 included, so callers must look at the
// status. Only a failed transfer gives an error.
Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
    const Curl& api = *TRY(curl_api());
    const auto curl = TRY(easy_handle(api));
    HttpResponse response;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        headers = api.slist_append(headers, (name + ": " + value).c_str());
    }
    // libcurl uses the list without copying it, so it is freed only when this function ends, after
    // perform.
    std::unique_ptr<curl_slist, decltype(api.slist_free_all)> header_list(headers,
                                                                          api.slist_free_all);
    CURL* h = curl.get();
    api.setopt(h, CURLOPT_URL, request.url.c_str());
    api.setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    api.setopt(h, CURLOPT_HTTPHEADER, headers);
    apply_options(api, h, options_.get());
    // A POST or PUT with an empty body still goes through here, so that it is sent with a length
    // of zero.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
        // The body is not copied, so the request must stay unchanged until perform returns. The
        // explicit size lets it contain zero bytes.
        api.setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        api.setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    api.setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    api.setopt(h, CURLOPT_WRITEDATA, &response.body);
    api.setopt(h, CURLOPT_HEADERFUNCTION, write_header);
    api.setopt(h, CURLOPT_HEADERDATA, &response.headers);
    const CURLcode code = api.perform(h);
    // Read before the result is judged, because cause_of needs to know whether a status arrived;
    // it is 0 when none did.
    api.getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    if (code != CURLE_OK) {
        return std::unexpected(
            AppError::http(api.strerror(code), cause_of(code, response.status != 0)));
    }
    return response;
}

Result<long> HttpClient::download(const std::string& url, const std::filesystem::path& file,
                                  const std::function<void(std::optional<uint64_t>)>& on_start,
                                  const std::function<void(uint64_t)>& on_chunk) const {
    const Curl& api = *TRY(curl_api());
    const auto curl = TRY(easy_handle(api));
    // Opening empties an existing file before the request starts, and a failed transfer leaves
    // what had arrived until then.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(file.c_str(), "wb"),
                                                           std::fclose);
    if (!out) return std::unexpected(AppError::io("cannot write " + file.string()));
    DownloadSink sink{&api, out.get(), curl.get(), false, &on_start, &on_chunk};
    CURL* h = curl.get();
    api.setopt(h, CURLOPT_URL, url.c_str());
    // Has to come before the options below, which replace the total time-out set here. The connect
    // time-out stays in force.
    apply_options(api, h, options_.get());
    // A download may take longer than one request; only a stalled transfer is given up.
    api.setopt(h, CURLOPT_TIMEOUT_MS, 0L);
    // Stalled means slower than 1 byte per second for 60 seconds.
    api.setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    // Makes a status of 400 or above fail the transfer, so that an error page is not saved as the
    // file. This differs from send.
    api.setopt(h, CURLOPT_FAILONERROR, 1L);
    api.setopt(h, CURLOPT_WRITEFUNCTION, write_file);
    api.setopt(h, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = api.perform(h);
    if (code != CURLE_OK) return std::unexpected(AppError::http(api.strerror(code)));
    // Pushes out what stdio still buffers, since a write error may show only now and must not pass
    // as success.
    if (std::fflush(out.get()) != 0)
        return std::unexpected(AppError::io("cannot write " + file.string()));
    long status = 0;
    api.getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace tillora
