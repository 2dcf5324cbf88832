// options.cpp - chassisrouted's options, each also as --name=value.
#include "options.h"

#include "httpServer.h"
#include "serviceos.h"

namespace nChassisRouted {

namespace {

// Turns the command line into one tOptions and supplies the help text. parseOptions lays down the
// defaults, walks argv once from left to right and hands the value of --listen to parseListen,
// which splits and checks the address. Rules that concern one option fail inside the loop; rules
// between options wait until the loop is done, so the order of the words does not matter to them.
// An empty listenHost or socketPath is the mark for "not wanted" throughout. A refusal returns
// false with the reason in *error, and *options may then be half filled.
bool parseListen(const std::string& text, tOptions* options, std::string* error)
{
    // The empty host alone switches the TCP listener off; listenPort keeps its earlier value,
    // which then has no meaning.
    if (text == "none") {
        options->listenHost.clear();
        return true;
    }
    // The last colon splits the text, because an IPv6 host has colons of its own: "::1:7730" gives
    // the host "::1" and the port "7730". With no colon, substr takes the whole text as the host
    // and the port stays empty, which the port check refuses.
    const size_t colon = text.rfind(':');
    std::string host = text.substr(0, colon);
    const std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
    // Brackets around the host are dropped, so "[::1]:7730" and "::1:7730" both store "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // The order of the tests matters: std::stoul throws on text without digits and on overflow, so
    // it runs only once the port is known to be one to five digits. "99999" gets that far and
    // fails on its value; "123456" fails on its length.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535) {
        *error = "--listen takes HOST:PORT (PORT 0 to 65535) or none, not " + text;
        return false;
    }
    // The host is tested without its brackets and before anything is stored, so a refused address
    // leaves the earlier host and port as they were.
    if (!isLoopbackAddress(host)) {
        *error = "--listen takes a loopback address (127.0.0.0/8 or ::1) only, not " + host +
                 "; reach the service from elsewhere through an SSH tunnel";
        return false;
    }
    options->listenHost = host;
    options->listenPort = static_cast<unsigned>(std::stoul(port));
    return true;
}

#if defined(_WIN32)
/// --help on Windows: its defaults, no Unix socket, the service manager's options.
constexpr char windowsHelp[] =
    "usage: chassisrouted [--config FILE] [--state-dir DIR] [--listen HOST:PORT|none]\n"
    "                     [--windows-service]\n"
    "       chassisrouted --install | --uninstall | --purge-state [--state-dir DIR]\n"
    "       chassisrouted --help | --version\n"
    "\n"
    "The service that owns every 7730 chassis it opens: clients set, clear and reserve\n"
    "trigger routes through its HTTP API, it remembers them in a journal per chassis and\n"
    "sets them again at every start, after a reload and after a power resume.\n"
    "\n"
    "  --config FILE      chassis to open at start and their routes (JSON; default\n"
    "                     %ProgramData%\\qv7730tr\\chassisrouted.json, which may be\n"
    "                     missing)\n"
    "  --state-dir DIR    journals, token and port (default %ProgramData%\\qv7730tr)\n"
    "  --listen HOST:PORT the TCP listener on a loopback address (default 127.0.0.1:7730;\n"
    "                     port 0 picks a free port); Windows has no Unix socket\n"
    "  --windows-service  run under the service manager (--install puts it in the\n"
    "                     service's binary path); the service's lines also go to the\n"
    "                     Application log (event source chassisrouted)\n"
    "  --install          register the service chassisrouted (automatic start, this\n"
    "                     program with --windows-service) and its event source\n"
    "  --uninstall        stop and remove the service and its event source\n"
    "  --purge-state      remove the state folder (journals, token, configuration) and\n"
    "                     say what it removed; refused while the service runs or one\n"
    "                     of its files is open, never following a link out of it\n"
    "\n"
    "The first line printed names where the service listens; the port is also written to\n"
    "DIR/port. Ctrl-C or the service manager's stop ends it cleanly.\n";
#endif

} // namespace

// The text is a string literal, so the caller neither frees it nor needs to copy it. It is fixed
// at build time and shows the default places as text, so a change to a default in parseOptions or
// the osDefault functions has to be made here too.
const char* helpText()
{
#if defined(_WIN32)
    return windowsHelp;
#endif
    return "usage: chassisrouted [--config FILE] [--state-dir DIR] [--socket PATH|none]\n"
           "                     [--listen HOST:PORT|none]\n"
           "       chassisrouted --help | --version\n"
           "\n"
           "The service that owns every 7730 chassis it opens: clients set, clear and reserve\n"
           "trigger routes through its HTTP API, it remembers them in a journal per chassis and\n"
           "sets them again at every start, after a reload and after a power resume.\n"
           "\n"
           "  --config FILE      chassis to open at start and their routes (JSON; default\n"
           "                     /etc/qv7730tr/chassisrouted.json, which may be missing)\n"
           "  --state-dir DIR    journals, token and port (default /var/lib/qv7730tr; Windows:\n"
           "                     %ProgramData%\\qv7730tr)\n"
           "  --socket PATH      the Unix socket, 0660 (default /run/qv7730tr/chassisrouted.sock;\n"
           "                     none: no socket; Linux only)\n"
           "  --listen HOST:PORT the TCP listener on a loopback address (default 127.0.0.1:7730;\n"
           "                     port 0 picks a free port; none: no TCP listener)\n"
           "\n"
           "The first line printed names where the service listens; the port is also written to\n"
           "DIR/port. SIGTERM or Ctrl-C ends it cleanly; SIGHUP reads the configuration file\n"
           "again and applies it without resetting the bridges. QV7730TR_REGISTRY_ROOT is\n"
           "honoured as by every host of the library.\n";
}

// Every field is reset first, so nothing survives from an earlier use of *options. An option given
// twice is no error as long as both values are valid: the later one wins. Parsing does not stop at
// --help or --version, so a bad word after them still fails the whole line. Files and folders are
// not looked at here.
bool parseOptions(int argc, const char* const* argv, tOptions* options, std::string* error)
{
    *options = tOptions{};
    options->configFile = osDefaultConfigFile();
    options->stateFolder = osDefaultStateFolder();
    options->socketPath = osDefaultSocketPath();
    options->listenHost = "127.0.0.1";
    options->listenPort = 7730;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        std::string value;
        bool hasValue = false;
        const size_t equals = word.find('=');
        // Only words that begin with "--" are split, and at the first equals sign: "--config=a=b"
        // becomes the word "--config" with the value "a=b".
        if (word.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = word.substr(equals + 1);
            word = word.substr(0, equals);
            hasValue = true;
        }
        // Gives the option its value, either from behind the equals sign or from the next word. In
        // the second case it moves i forward, so the loop does not read the value as an option.
        // The next word is taken whatever it looks like: "--config --version" names a file called
        // "--version".
        const auto takeValue = [&]() {
            if (hasValue)
                return true;
            if (i + 1 >= argc) {
                *error = word + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        if (word == "--help" || word == "-h") {
            options->help = true;
        } else if (word == "--version") {
            options->version = true;
        } else if (word == "--windows-service") {
            // Counts as an option of the serving process, so joining it with --install is refused
            // after the loop.
            options->windowsService = true;
            options->servingGiven = true;
#if defined(_WIN32)
        } else if (word == "--install" || word == "--uninstall" || word == "--purge-state") {
            // A second setup option is refused even when it repeats the first, since setup is no
            // longer none.
            if (options->setup != tOptions::tSetup::none) {
                *error = "--install, --uninstall and --purge-state go alone";
                return false;
            }
            options->setup = word == "--install"     ? tOptions::tSetup::install
                             : word == "--uninstall" ? tOptions::tSetup::uninstall
                                                     : tOptions::tSetup::purgeState;
#endif
        } else if (word == "--config") {
            if (!takeValue())
                return false;
            options->configFile = value;
            options->configGiven = true;
            options->servingGiven = true;
        } else if (word == "--state-dir") {
            if (!takeValue())
                return false;
            // "--state-dir=" reaches this point with an empty value, which takeValue accepts
            // because the equals sign was there.
            if (value.empty()) {
                *error = "--state-dir needs a folder";
                return false;
            }
            options->stateFolder = value;
            options->stateFolderGiven = true;
        } else if (word == "--socket") {
            if (!takeValue())
                return false;
            options->socketPath = value == "none" ? std::string() : value;
            options->servingGiven = true;
#if defined(_WIN32)
            // "--socket none" is still accepted here, as it leaves the path empty; a real path is
            // refused.
            if (!options->socketPath.empty()) {
                *error = "--socket: this system has no Unix socket for the service";
                return false;
            }
#endif
        } else if (word == "--listen") {
            if (!takeValue() || !parseListen(value, options, error))
                return false;
            options->servingGiven = true;
        } else {
            *error = "unknown option " + word;
            return false;
        }
    }
    // The registered service runs with the defaults (sc config changes its binary path).
    const bool setup = options->setup != tOptions::tSetup::none;
    // The three setup options share one test. --purge-state may come with --state-dir, as it has
    // to know which folder to remove; --install and --uninstall may not. Example: "--purge-state
    // --state-dir D" passes, "--install --state-dir D" fails, and --config fails with each of
    // them.
    if (setup && (options->servingGiven ||
                  (options->stateFolderGiven && options->setup != tOptions::tSetup::purgeState))) {
        *error = options->setup == tOptions::tSetup::purgeState
                     ? "--purge-state takes --state-dir alone"
                     : "--install and --uninstall take no other option";
        return false;
    }
    // Checked last because either option may come first, and because one default can still stand:
    // "--listen none" alone passes wherever the default socket path is not empty.
    if (options->listenHost.empty() && options->socketPath.empty()) {
        *error = "--listen none and --socket none leave the service no way to be reached";
        return false;
    }
    return true;
}

} // namespace nChassisRouted
