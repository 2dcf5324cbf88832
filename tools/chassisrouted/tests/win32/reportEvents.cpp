// reportEvents.cpp (Windows) - for the tests: each argument PRIORITY:TEXT goes to the Event Log
// through the service's own sink, so that the type each syslog priority gets can be read back.
// The arguments are read as UTF-16 and handed on in UTF-8, as the service's lines are.
#include "win32/eventLog.h"

#include "windowsApi.h"

#include <shellapi.h>

#include <string>

int main()
{
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr)
        return 2;
    for (int i = 1; i < count; ++i) {
        char text[4096];
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, words[i], -1, text, sizeof text, nullptr, nullptr);
        const std::string word(text, size > 0 ? static_cast<size_t>(size - 1) : 0);
        const size_t colon = word.find(':');
        if (colon == std::string::npos)
            return 2;
        nChassisRouted::reportEvent(std::stoi(word.substr(0, colon)),
                                    std::string_view(word).substr(colon + 1));
    }
    LocalFree(words);
    return 0;
}
