// responseHead.h - the head of an answer or of an event stream, as Beast's serialiser writes the
// same fields, so that an answer and its body go out as one buffer in one write.
#pragma once

#include "httpTypes.h"

#include <cstddef>
#include <optional>
#include <string>

namespace nChassisRouted {

/// Appends to *out the head of response for a request of HTTP/1.0 (version 10) or 1.1 (11): the
/// status line, Server, Content-Type, X-Content-Type-Options, the response's own headers in
/// their order, Content-Length when contentLength is given (an event stream has none: its body
/// ends with the connection), Connection where keepAlive differs from the version's default,
/// and the empty line.
void appendResponseHead(const tHttpResponse& response, unsigned version,
                        std::optional<size_t> contentLength, bool keepAlive, std::string* out);

} // namespace nChassisRouted
