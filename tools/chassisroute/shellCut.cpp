// shellCut.cpp - the working folder's files, looked at only when a route came without its
// second half, so that the error can say what the shell did.
#include "shellCut.h"

#include "commandLine.h"

#include <chrono>
#include <filesystem>

namespace nChassisRoute {

namespace {

// A shell creates the file just before it starts the tool.
constexpr std::chrono::minutes newness{1};

// "SEGMENT" or "SEGMENT:LINE", as the second half of a route.
bool looksLikeRouteEnd(const std::string& name)
{
    int32_t number = 0;
    const size_t colon = name.find(':');
    if (colon == std::string::npos)
        return parseInt32(name, &number);
    return parseInt32(name.substr(0, colon), &number) &&
           parseInt32(name.substr(colon + 1), &number);
}

} // namespace

std::string newFileNamedLikeARouteEnd()
{
    namespace fs = std::filesystem;
    const fs::file_time_type now = fs::file_time_type::clock::now();
    std::string newest;
    fs::file_time_type newestWritten;
    std::error_code error;
    for (fs::directory_iterator entry(".", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::error_code statError;
        if (!looksLikeRouteEnd(name) || !entry->is_regular_file(statError) ||
            entry->file_size(statError) != 0)
            continue;
        const fs::file_time_type written = entry->last_write_time(statError);
        if (statError || written < now - newness || written > now + newness)
            continue;
        if (newest.empty() || written > newestWritten) {
            newest = name;
            newestWritten = written;
        }
    }
    return newest;
}

} // namespace nChassisRoute
