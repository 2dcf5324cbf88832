// daemon.cpp - from the command line to a serving service, and back to a clean end.
#include "daemon.h"

#include "api.h"
#include "httpServer.h"
#include "logger.h"
#include "output.h"
#include "powerEvents.h"
#include "routeLibrary.h"
#include "service.h"
#include "serviceLimits.h"
#include "serviceos.h"
#include "stateFolder.h"

#include "qv7730tr.h"

#include <cstdio>
#include <memory>

namespace nChassisRouted {

namespace {

// Takes the service from parsed options to serving and down again. runDaemon reads the
// configuration, prepares the state folder and token, starts the service, opens the listeners and
// then blocks until a stop is requested. A failure on the way up is written to stderr and ends
// with status 1. The order matters in both directions: routes are restored before a request can be
// read, and on the way down the sources of new work end before the service does.
constexpr char serviceVersion[] = QV7730TR_VERSION;
constexpr size_t tokenBytes = 32;
// These threads run the listeners and the signal handling. Each connection brings a thread of its
// own, so this number does not limit how many requests run side by side.
constexpr size_t serverThreads = 4;

std::function<void(int, const std::string&)> serviceLog; // tDaemonHooks::log of this run

void complain(const std::string& message)
{
    std::fprintf(stderr, "chassisrouted: %s\n", message.c_str());
    if (serviceLog)
        serviceLog(3, "chassisrouted: " + message);
}

/// The token of DIR/token, made at the first start.
bool readOrMakeToken(const std::string& stateFolder, std::string* token, std::string* error)
{
    const std::string path = osJoinPath(stateFolder, "token");
    bool missing = false;
    std::string reason;
    // Read only when nobody but the service's user (or root) could have written it.
    if (osReadTrustedFile(path, token, &missing, &reason)) {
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
        *error = reason + "; the token is not used";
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
                       tClientNamePolicy* clientNames, tConfiguredLimits* limits,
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
    if (!decodeConfiguration(text, chassis, &reason) ||
        !decodeClientNamePolicy(text, clientNames, &reason) ||
        !decodeLimits(text, limits, &reason)) {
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
    // Every line of the running service goes through the log's thread, so that a slow reader
    // of standard output (journald) never holds up a request.
    tLoggerSettings logSettings;
    logSettings.priorities = osOutputIsJournal();
    // In service mode on Windows each line goes to the Event Log too, with its priority.
    cLogger log(
        [](tLogPriority priority, const std::string& line) {
            nChassisRoute::say(line);
            if (serviceLog)
                serviceLog(priority == tLogPriority::error     ? 3
                           : priority == tLogPriority::warning ? 4
                                                               : 6,
                           line);
        },
        logSettings);
    tServiceSettings settings;
    settings.stateFolder = options.stateFolder;
    settings.owner.log = &log;
    tClientNamePolicy clientNames;
    tConfiguredLimits limits;
    if (!readConfiguration(options, &settings.configured, &clientNames, &limits, &error)) {
        complain(error);
        return 1;
    }
    settings.changeHistory = limits.changeHistory;
    settings.chassisLimit = limits.chassis;
    settings.failedLimit = limits.failedChassis;
    // The state folder is trusted first, then locked: a second service stops here, before it
    // reads a journal, loads a library, binds a listener or writes a file.
    cStateLock stateLock;
    const std::string journalFolder = osJoinPath(options.stateFolder, "journal");
    std::string token;
    if (!osPrepareTrustedFolder(options.stateFolder, true, &error) ||
        !stateLock.lock(options.stateFolder, &error) ||
        !osPrepareTrustedFolder(journalFolder, false, &error) ||
        !readOrMakeToken(options.stateFolder, &token, &error)) {
        complain(error);
        return 1;
    }

    cExportedRouteLibrary library;
    cService service(library, settings);
    tApiSettings apiSettings;
    apiSettings.token = token;
    apiSettings.listenHost = options.listenHost;
    apiSettings.version = serviceVersion;
    apiSettings.clientNames = clientNames;
    apiSettings.streamCap = limits.eventStreams;
    cApi api(service, apiSettings);
    tServerLimits serverLimits;
    serverLimits.connectionCap = limits.tcpConnections;
    serverLimits.waitingConnectionCap = limits.waitingTcpConnections;
    serverLimits.localConnectionCap = limits.localConnections;
    serverLimits.localConnectionsPerUid = limits.localConnectionsPerUid;
    cHttpServer server(api, serverLimits);

    // Every listener is bound before any chassis is opened; connections wait in the backlog
    // until the remembered routes are back.
    std::string where;
    unsigned port = 0;
    if (!options.listenHost.empty()) {
        if (!server.listenTcp(options.listenHost, options.listenPort, &port, &error)) {
            complain(error);
            return 1;
        }
        api.setPort(port);
        const bool bracketed = options.listenHost.find(':') != std::string::npos;
        where = "http://" + (bracketed ? "[" + options.listenHost + "]" : options.listenHost) +
                ":" + std::to_string(port);
    }
    if (!options.socketPath.empty()) {
        if (!server.listenUnix(options.socketPath, &error)) {
            complain(error);
            return 1;
        }
        where += (where.empty() ? "unix:" : " and unix:") + options.socketPath;
    }
    if (!service.start(&error)) {
        complain(error);
        server.stopAccepting(); // removes the socket bound above
        return 1;
    }
    if (!options.listenHost.empty() && !osReplaceFile(osJoinPath(options.stateFolder, "port"),
                                                      std::to_string(port) + "\n", false, &error)) {
        complain(error);
        server.stopAccepting();
        return 1;
    }
    // SIGHUP: the configuration file read again, applied without disturbing the bridges.
    server.onHangup([&options, &service, &log] {
        std::vector<tConfiguredChassis> configured;
        // The client-name rule and the limits are kept from the start.
        tClientNamePolicy unusedNames;
        tConfiguredLimits unusedLimits;
        std::string reason;
        if (!readConfiguration(options, &configured, &unusedNames, &unusedLimits, &reason)) {
            log.line(tLogPriority::warning,
                     "chassisrouted: SIGHUP: " + reason + "; the running configuration is kept");
            return;
        }
        service.reconfigure(std::move(configured), [&log](const std::vector<std::string>& lines) {
            for (const std::string& line : lines)
                log.line(tLogPriority::info, "chassisrouted: SIGHUP: configuration: " + line);
        });
    });
    server.start(serverThreads);
    log.line(tLogPriority::info,
             std::string("chassisrouted ") + serviceVersion + " listening on " + where);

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
    log.foldEverything();
    log.line(tLogPriority::info, "chassisrouted stopped");
    return 0;
}

} // namespace nChassisRouted
