// daemon.cpp - from the command line to a serving service, and back to a clean end.
#include "daemon.h"

#include "api.h"
#include "httpServer.h"
#include "output.h"
#include "powerEvents.h"
#include "routeLibrary.h"
#include "service.h"
#include "serviceos.h"

#include "qv7730tr.h"

#include <cstdio>
#include <memory>

namespace nChassisRouted {

namespace {

constexpr char serviceVersion[] = QV7730TR_VERSION;
constexpr size_t tokenBytes = 32;
constexpr size_t serverThreads = 4;

std::function<void(int, const std::string&)> serviceLog; // tDaemonHooks::log of this run

void complain(const std::string& message)
{
    std::fprintf(stderr, "chassisrouted: %s\n", message.c_str());
    if (serviceLog)
        serviceLog(3, "chassisrouted: " + message);
}

void tell(const std::string& line)
{
    nChassisRoute::say(line);
    if (serviceLog)
        serviceLog(6, line);
}

/// The token of DIR/token, made at the first start.
bool readOrMakeToken(const std::string& stateFolder, std::string* token, std::string* error)
{
    const std::string path = osJoinPath(stateFolder, "token");
    bool missing = false;
    std::string reason;
    if (osReadFile(path, token, &missing, &reason)) {
        while (!token->empty() && (token->back() == '\n' || token->back() == '\r'))
            token->pop_back();
        if (token->size() >= 32 &&
            token->find_first_not_of("0123456789abcdef") == std::string::npos)
            return true;
        *error =
            path + " does not hold a token (64 hexadecimal digits); remove it to make a new one";
        return false;
    }
    if (!missing) {
        *error = "cannot read " + path + ": " + reason;
        return false;
    }
    unsigned char bytes[tokenBytes];
    if (!osRandomBytes(bytes, sizeof bytes)) {
        *error = "the system's random source cannot be read";
        return false;
    }
    static const char hex[] = "0123456789abcdef";
    token->clear();
    for (const unsigned char byte : bytes) {
        token->push_back(hex[byte >> 4]);
        token->push_back(hex[byte & 15]);
    }
    return osReplaceFile(path, *token + "\n", true, error);
}

bool readConfiguration(const tOptions& options, std::vector<tConfiguredChassis>* chassis,
                       std::string* error)
{
    std::string text;
    bool missing = false;
    std::string reason;
    if (!osReadFile(options.configFile, &text, &missing, &reason)) {
        if (missing && !options.configGiven)
            return true;
        *error = "cannot read the configuration " + options.configFile + ": " + reason;
        return false;
    }
    if (!decodeConfiguration(text, chassis, &reason)) {
        *error = "the configuration " + options.configFile + " is not valid: " + reason;
        return false;
    }
    return true;
}

} // namespace

int runDaemon(const tOptions& options, const tDaemonHooks& hooks)
{
    serviceLog = hooks.log;
    std::string error;
    tServiceSettings settings;
    settings.stateFolder = options.stateFolder;
    if (!readConfiguration(options, &settings.configured, &error)) {
        complain(error);
        return 1;
    }
    std::string token;
    if (!osMakeFolders(options.stateFolder, &error) ||
        !readOrMakeToken(options.stateFolder, &token, &error)) {
        complain(error);
        return 1;
    }

    cExportedRouteLibrary library;
    cService service(library, settings);
    if (!service.start(&error)) {
        complain(error);
        return 1;
    }

    tApiSettings apiSettings;
    apiSettings.token = token;
    apiSettings.listenHost = options.listenHost;
    apiSettings.version = serviceVersion;
    cApi api(service, apiSettings);
    cHttpServer server(api, tServerLimits{});
    std::string where;
    if (!options.listenHost.empty()) {
        unsigned port = 0;
        if (!server.listenTcp(options.listenHost, options.listenPort, &port, &error)) {
            complain(error);
            return 1;
        }
        api.setPort(port);
        const bool bracketed = options.listenHost.find(':') != std::string::npos;
        where = "http://" + (bracketed ? "[" + options.listenHost + "]" : options.listenHost) +
                ":" + std::to_string(port);
        if (!osReplaceFile(osJoinPath(options.stateFolder, "port"), std::to_string(port) + "\n",
                           false, &error)) {
            complain(error);
            return 1;
        }
    }
    if (!options.socketPath.empty()) {
        if (!server.listenUnix(options.socketPath, &error)) {
            complain(error);
            return 1;
        }
        where += (where.empty() ? "unix:" : " and unix:") + options.socketPath;
    }
    server.start(serverThreads);
    tell(std::string("chassisrouted ") + serviceVersion + " listening on " + where);

    std::unique_ptr<cPowerEvents> power;
    if (hooks.watchPower)
        power = std::make_unique<cPowerEvents>([&service] { service.powerResume("power resume"); });
    osNotifyReady("listening on " + where);
    if (hooks.ready)
        hooks.ready([&server] { server.requestStop(); },
                    [&service] { service.powerResume("power resume"); });

    server.waitForStop();
    osNotifyStopping();
    power.reset();
    server.stopAccepting();
    service.stop(); // queued requests are answered, sessions closed, the library finalised
    server.stop();
    tell("chassisrouted stopped");
    return 0;
}

} // namespace nChassisRouted
