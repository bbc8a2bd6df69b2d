/*
 * Fetches one document into a string, over HTTP with libcurl or from a regular file, under a byte
 * limit that holds for both ways. FetchFeed empties the body and picks the way by IsWebAddress. On
 * the web path libcurl hands each piece to Collect, which appends it to the caller's string
 * through a Sink and stops the transfer at the limit. After a failure the body may hold part of a
 * document, so it is of use only when the result is true.
 */
#include "kstpack/feed_fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/file_kind.h"
#include "common/unique_fd.h"
#include "kstpack/pack_config.h"

namespace kstpack {
namespace {

constexpr const char* kUserAgent = "kstpack/1.0 (Kestrel News Reader)";

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Points at the caller's string and must live until curl_easy_perform returns. overflow lets
// FetchWeb tell a stop at the limit from other write errors.
struct Sink {
    std::string* body;
    std::size_t maxBytes;
    bool overflow = false;
};

// Returning less than given makes libcurl stop the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    // Exactly maxBytes is still accepted. With a limit of 4194304 and 4190000 bytes held, a piece
    // of 16384 would make 4206384, so none of it is kept.
    if (sink->body->size() + n > sink->maxBytes) {
        sink->overflow = true;
        return 0;
    }
    sink->body->append(data, n);
    return n;
}

std::string TooLarge(long maxBytes) { return "larger than the limit of " + std::to_string(maxBytes) + " bytes"; }

bool FetchWeb(const std::string& url, const FetchLimits& limits, std::string& body, std::string& error) {
    // Global set-up runs once per process, and a failure is remembered: later calls then get the
    // same error without another try.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    std::unique_ptr<CURL, CurlFree> curl(initialised ? curl_easy_init() : nullptr);
    if (!curl) {
        error = "cannot start libcurl";
        return false;
    }
    Sink sink{&body, static_cast<std::size_t>(limits.maxBytes)};
    char message[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.maxRedirects);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Refuses a response whose declared length is over the limit before its body is read; Collect
    // covers undeclared lengths and data that grows when decoded.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");   // the limit counts the decoded bytes
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(c);
    // Must come before the general check, because a stop by Collect reaches rc as a mere write
    // error.
    if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
        error = TooLarge(limits.maxBytes);
        return false;
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        error = "no answer within " + std::to_string(limits.timeoutSeconds) + " s";
        return false;
    }
    if (rc == CURLE_TOO_MANY_REDIRECTS) {
        error = "more than " + std::to_string(limits.maxRedirects) + " redirects";
        return false;
    }
    if (rc != CURLE_OK) {
        // libcurl does not fill the buffer for every error, hence the general text as a fallback.
        error = message[0] != '\0' ? message : curl_easy_strerror(rc);
        return false;
    }
    // An error page is a completed transfer to libcurl, so a 404 arrives here with CURLE_OK and
    // its page in body.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        error = "HTTP status " + std::to_string(status);
        return false;
    }
    return true;
}

bool ReadLocal(const std::string& path, const FetchLimits& limits, std::string& body, std::string& error) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the file type
    // check then refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = NotRegularFile(st.st_mode);
        return false;
    }
    if (st.st_size > limits.maxBytes) {
        error = TooLarge(limits.maxBytes);
        return false;
    }
    body.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < body.size()) {
        const ssize_t n = ::read(fd.Get(), body.data() + got, body.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        // The file became shorter after fstat; what was read is kept and the unused tail cut off
        // below. Bytes added after fstat are not read.
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    body.resize(got);
    return true;
}

}   // namespace

bool FetchFeed(const std::string& location, const FetchLimits& limits, std::string& body, std::string& error) {
    // Collect counts what body already holds towards the limit, so old content would eat into it
    // as well as precede the new.
    body.clear();
    return IsWebAddress(location) ? FetchWeb(location, limits, body, error) : ReadLocal(location, limits, body, error);
}

}   // namespace kstpack
