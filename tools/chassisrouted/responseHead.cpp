// responseHead.cpp - the head writer of answers and event streams; Beast's only for the reason
// phrases.
#include "responseHead.h"

#include <ostream> // status.hpp prints a status, and does not include it itself

#include <boost/beast/http/status.hpp>

namespace nChassisRouted {

// Writes the head piece by piece straight onto the end of *out, clearing nothing; contentLength is
// taken as given, not compared with response.body.
void appendResponseHead(const tHttpResponse& response, unsigned version,
                        std::optional<size_t> contentLength, bool keepAlive, std::string* out)
{
    namespace http = boost::beast::http;
    *out += "HTTP/";
    // The version is ten times the major number plus the minor: 11 gives 11 / 10 = 1 and 11 % 10 =
    // 1, so "1.1". Each part must be a single digit.
    out->push_back(static_cast<char>('0' + version / 10));
    out->push_back('.');
    out->push_back(static_cast<char>('0' + version % 10));
    out->push_back(' ');
    *out += std::to_string(response.status);
    out->push_back(' ');
    // A status Beast does not list still keeps its own number, written above; only its phrase
    // becomes a generic one.
    const auto reason = http::obsolete_reason(http::int_to_status(response.status));
    out->append(reason.data(), reason.size());
    *out += "\r\nServer: chassisrouted\r\nContent-Type: ";
    *out += response.contentType;
    *out += "\r\nX-Content-Type-Options: nosniff\r\n";
    // A name repeated here, or one already written above, gives a second line and replaces
    // nothing.
    for (const auto& header : response.headers) {
        *out += header.first;
        *out += ": ";
        *out += header.second;
        *out += "\r\n";
    }
    // Tests presence, not value: a length of 0 is still written, which tells a client on a kept
    // connection that no body follows.
    if (contentLength) {
        *out += "Content-Length: ";
        *out += std::to_string(*contentLength);
        *out += "\r\n";
    }
    // HTTP/1.1 keeps a connection by default and 1.0 closes it, so 11 with keepAlive writes
    // neither line, while 10 with keepAlive must say so.
    if (!keepAlive && version >= 11)
        *out += "Connection: close\r\n";
    else if (keepAlive && version < 11)
        *out += "Connection: keep-alive\r\n";
    *out += "\r\n";
}

} // namespace nChassisRouted
