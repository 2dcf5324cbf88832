// api.h - the service's HTTP API under /v1/ and the page's files: access (token, cookie, Host,
// Origin, media type), the routes to the service, JSON answers and the event stream.
#pragma once

#include "httpTypes.h"
#include "identity.h"
#include "service.h"
#include "serviceLimits.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace nChassisRouted {

/// One embedded file of the page.
struct tWebFile {
    const char* path; // "/index.html"
    const char* contentType;
    const unsigned char* data;
    size_t size;
};
/// The files of tools/chassisrouted/web, embedded at build time.
const tWebFile* webFiles(size_t* count);

struct tApiSettings {
    std::string token;                        // needed on TCP
    unsigned port = 0;                        // of the TCP listener
    std::string listenHost;                   // as given: "127.0.0.1", "::1", ...
    size_t streamCap = nLimits::eventStreams; // event streams open at once
    std::string version;
    tClientNamePolicy clientNames; // of the configuration file
};

class cApi final : public iHttpHandler {
public:
    cApi(cService& service, tApiSettings settings);

    void handle(const tHttpRequest& request, std::function<void(tHttpResponse)> respond) override;

    /// The service's own Host and its token.
    bool authenticated(const tHttpRequest& request) const override;

    /// The cookie's name: "qv7730tr-token-PORT", as browsers send localhost cookies to every
    /// port.
    std::string cookieName() const;

    void setPort(unsigned port);

private:
    bool hostAllowed(const std::string& host) const;
    bool originAllowed(const std::string& origin) const;
    bool tokenGiven(const tHttpRequest& request) const;
    /// Sets who acted on the change; false with the reason when the policy does not let the
    /// peer act under the body's client name.
    bool actAs(const tHttpRequest& request, tChangeBody* body, std::string* why) const;
    tHttpResponse page(const std::string& path, const std::string& query) const;
    tHttpResponse health() const;
    tHttpResponse changesSince(const std::string& query) const;
    tHttpResponse events(const tHttpRequest& request, const std::string& query);

    cService& service;
    tApiSettings settings;
    std::vector<std::string> ownHosts; // "HOST:PORT" of every name of the listener
    std::shared_ptr<std::atomic<size_t>> openStreams;
};

/// A JSON response of an answer.
tHttpResponse jsonResponse(tAnswer answer);

/// True when both texts are equal, in a time that does not depend on where they differ.
bool sameSecret(const std::string& given, const std::string& expected);

} // namespace nChassisRouted
