// A stand-in browser for BROWSER: fetches the address it is given and follows the redirects, as
// a browser does with a sign-in page.
#include <curl/curl.h>

#include <string>

namespace {

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return 1;
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code == CURLE_OK ? 0 : 1;
}
