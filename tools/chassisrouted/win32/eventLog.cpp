// eventLog.cpp (Windows) - ReportEventW with one message per event type, each the line itself.
#include "eventLog.h"

#include "eventMessages.h"

#include "wideText.h"
#include "windowsApi.h"

#include <string>

namespace nChassisRouted {

namespace {

HANDLE eventSource()
{
    // Opened once for the process's life: the handle is safe to share between threads.
    static const HANDLE source = RegisterEventSourceW(nullptr, L"chassisrouted");
    return source;
}

using nWideText::wide;

} // namespace

void reportEvent(int priority, std::string_view line)
{
    const HANDLE source = eventSource();
    if (source == nullptr)
        return;
    WORD type = EVENTLOG_INFORMATION_TYPE;
    DWORD event = MSG_SERVICE_INFORMATION;
    if (priority <= 3) {
        type = EVENTLOG_ERROR_TYPE;
        event = MSG_SERVICE_ERROR;
    } else if (priority == 4) {
        type = EVENTLOG_WARNING_TYPE;
        event = MSG_SERVICE_WARNING;
    }
    // An event's strings are limited to 31,839 characters; a longer line is cut there.
    std::wstring text = wide(line);
    if (text.size() > 31839)
        text.resize(31839);
    LPCWSTR strings[] = {text.c_str()};
    ReportEventW(source, type, 0, event, nullptr, 1, 0, strings, nullptr);
}

} // namespace nChassisRouted
