// benchEnvironment.cpp - the registry tree, the stand-in's controls, the routes and the trace
// line of the benchmark programs (Linux only: the benchmarks are built natively).
#include "benchEnvironment.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nQV7730TriggerRouter_14_1 {

namespace {

// Two methods share this name: create() sets the variable as its last step and the destructor
// unsets it.
constexpr char rootVariable[] = "QV7730TR_REGISTRY_ROOT";
// The key below the root, one folder per key component.
const char* const keyComponents[] = {"SOFTWARE",       "PXISA",      "Services",
                                     "System Modules", "BenchMaker", "7730"};
constexpr char benchBusFile[] = "libqv7730tr_benchbus.so";

uint16_t routeWord(int32_t line, uint16_t subCommand)
{
    return static_cast<uint16_t>(line * 8 + subCommand);
}

tBenchRoute makeRoute(int32_t source, int32_t line, int32_t destination)
{
    tBenchRoute route{};
    route.sourceSegment = source;
    route.line = line;
    route.destinationSegment = destination;
    // The command follows the pair of segments, not the direction: 1 to 2 and 2 to 1 share 0x68,
    // while a route that touches segment 3 takes 0x78.
    route.command = source <= 2 && destination <= 2 ? 0x68 : 0x78;
    route.setWords[0] = routeWord(line, source < destination ? 3 : 2);
    route.setWords[1] = routeWord(line, 6);
    route.setWords[2] = routeWord(line, 1);
    route.clearWord = routeWord(line, 0);
    return route;
}

// Looks up one symbol and stores it with the type of the field it is bound to, so the template
// argument is deduced from the field. A missing symbol leaves the field null and is named in
// *error.
template <typename tFunction>
bool bind(void* library, const char* name, tFunction* function, std::string* error)
{
    *function = reinterpret_cast<tFunction>(dlsym(library, name));
    if (*function != nullptr)
        return true;
    *error = std::string("the bus stand-in lacks ") + name;
    return false;
}

} // namespace

// Both commands get 0x0400 before either gets 0x0004. The order matters: the baseline sends these
// entries as they stand, and its sequence hash, which depends on order, is compared with the
// library's.
const tControlWrite resetWrites[4] = {
    {0x66, 0x0400}, {0x76, 0x0400}, {0x66, 0x0004}, {0x76, 0x0004}};

cBenchRegistry::~cBenchRegistry()
{
    // The file goes first, since rmdir removes nothing but empty folders.
    if (!valueFile.empty())
        unlink(valueFile.c_str());
    // Children were pushed after their parents, so walking backwards empties each folder before
    // its own turn comes.
    for (auto folder = madeFolders.rbegin(); folder != madeFolders.rend(); ++folder)
        rmdir(folder->c_str());
    // An object whose create() never made a folder leaves the environment alone.
    if (!madeFolders.empty())
        unsetenv(rootVariable);
}

// Every folder is recorded as soon as it exists, so after a failure at any step the destructor
// still removes what was made. Call it once per object, because valueFile has room for one path.
bool cBenchRegistry::create(const std::string& libraryPath, std::string* error)
{
    // A writable array, because mkdtemp replaces the six X characters in place.
    char root[] = "/tmp/qv7730tr-bench-XXXXXX";
    if (mkdtemp(root) == nullptr) {
        *error = std::string("cannot make the registry folder: ") + std::strerror(errno);
        return false;
    }
    madeFolders.push_back(root);
    std::string folder = root;
    // Each pass extends the path by one component and makes that folder, as mkdir does not create
    // missing parents.
    for (const char* component : keyComponents) {
        folder += '/';
        folder += component;
        if (mkdir(folder.c_str(), 0700) != 0) {
            *error = "cannot make " + folder + ": " + std::strerror(errno);
            return false;
        }
        madeFolders.push_back(folder);
    }
    valueFile = folder + "/Library";
    FILE* value = std::fopen(valueFile.c_str(), "wb");
    if (value == nullptr) {
        *error = "cannot write " + valueFile + ": " + std::strerror(errno);
        // Nothing was created under this name, so the destructor must not try to unlink it.
        valueFile.clear();
        return false;
    }
    // Exactly the bytes of the path are written, with no line end or terminator after them.
    const bool written =
        std::fwrite(libraryPath.data(), 1, libraryPath.size(), value) == libraryPath.size();
    // fclose stands first so that the file is closed even after a short write. It also reports
    // errors that appear when the buffered bytes are flushed. valueFile stays set, and the
    // destructor removes the partial file.
    if (std::fclose(value) != 0 || !written) {
        *error = "cannot write " + valueFile;
        return false;
    }
    // Set last, so the variable never names a half-built tree.
    if (setenv(rootVariable, root, 1) != 0) {
        *error = std::string("cannot set ") + rootVariable;
        return false;
    }
    return true;
}

std::string benchBusPath()
{
    char program[PATH_MAX];
    // readlink adds no terminator, so one byte is kept back for the one stored below.
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0)
        return benchBusFile;
    program[length] = '\0';
    std::string path(program);
    const size_t slash = path.rfind('/');
    // The slash is kept: /opt/bench/program becomes /opt/bench/ plus the library's name. Without a
    // slash, npos + 1 wraps to 0 and the bare file name remains.
    return path.substr(0, slash + 1) + benchBusFile;
}

bool loadBenchBus(const std::string& path, tBenchBus* bus, std::string* error)
{
    // Never closed: the routing library's binding holds the same instance.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror clears its message when it is read, so the result is kept rather than fetched
        // twice.
        const char* reason = dlerror();
        *error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown");
        return false;
    }
    // The chain stops at the first missing function, so *error names that one and the later fields
    // keep their earlier values.
    return bind(library, "PXISA_SystemModule_SMBusOperation", &bus->smBusOperation, error) &&
           bind(library, "qv7730trBenchBus_setTransactionTime", &bus->setTransactionTime, error) &&
           bind(library, "qv7730trBenchBus_writeWords", &bus->writeWords, error) &&
           bind(library, "qv7730trBenchBus_overlaps", &bus->overlaps, error) &&
           bind(library, "qv7730trBenchBus_sequenceHash", &bus->sequenceHash, error) &&
           bind(library, "qv7730trBenchBus_resetSequenceHash", &bus->resetSequenceHash, error);
}

std::string moduleId1(uint32_t index) { return "c" + std::to_string(index); }

std::string chassisName(uint32_t index)
{
    return "BenchMaker##7730##" + moduleId1(index) + "##" + benchModuleId2;
}

// Built once, on the first call, and shared by reference afterwards. The position is part of the
// contract: callers index into it and a restore is compared against its order.
const std::vector<tBenchRoute>& allRoutes()
{
    static const std::vector<tBenchRoute> routes = [] {
        std::vector<tBenchRoute> made;
        for (int32_t line = 0; line < 8; ++line)
            made.push_back(makeRoute(1, line, 2));
        for (int32_t line = 0; line < 8; ++line) {
            made.push_back(makeRoute(2, line, 1));
            made.push_back(makeRoute(2, line, 3));
        }
        for (int32_t line = 0; line < 8; ++line)
            made.push_back(makeRoute(3, line, 2));
        return made;
    }();
    return routes;
}

const std::string& restoreTraceLine()
{
    // "[", the component right-aligned in 10 columns, "|", the file in 32, "|", the line in
    // four digits, "] ", the message and the line end.
    static const std::string line = [] {
        // The finished line has 69 characters, well within the buffer; 301 prints as 0301.
        char text[128];
        std::snprintf(text, sizeof text, "[%10s|%32s|%04u] %s\n", "qv7730tr",
                      "source\\cSmBusTriggerRouter", 301u, "Restoring Route: ");
        return std::string(text);
    }();
    return line;
}

bool silenceStandardError()
{
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink < 0)
        return false;
    const bool redirected = dup2(sink, STDERR_FILENO) >= 0;
    // Descriptor 2 is now a duplicate of its own, so closing the sink does not close standard
    // error.
    close(sink);
    return redirected;
}

} // namespace nQV7730TriggerRouter_14_1
