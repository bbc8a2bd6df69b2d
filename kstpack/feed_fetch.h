// A feed's document, from the web (libcurl) or from a local file.
#pragma once

#include <string>

namespace kstpack {

struct FetchLimits {
    long timeoutSeconds = 30;   // the whole transfer, redirects included
    long maxBytes = 4L * 1024 * 1024;
    long maxRedirects = 5;
};

// http:// and https:// only (redirects too); any other location is a file
// path. False with a one-line reason: the HTTP status, a time-out, a size
// past the limit, the transport's own message.
bool FetchFeed(const std::string& location, const FetchLimits& limits, std::string& body, std::string& error);

}   // namespace kstpack
