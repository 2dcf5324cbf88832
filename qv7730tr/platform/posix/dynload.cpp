// dynload.cpp (POSIX) - library loading through dlopen and dlsym. Failures report the Win32
// number that stands for them (126 load, 127 symbol) with a copy of the dlerror() text.
#include "platform/qvplatform.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace nQV7730TriggerRouter_14_1 {

extern const char osLoaderApiName[] = "dlfcn";

namespace {

constexpr char emptyPathText[] = "the library path is empty";
constexpr char invalidPathText[] = "the library path is not valid UTF-16";
constexpr char nullSymbolText[] = "the symbol's address is null";

// A malloc'ed copy for cOsMessage, or null when there is no text or no memory.
char* copyText(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

} // namespace

cOsMessage::~cOsMessage() { std::free(message); }

void cOsMessage::adopt(char* text)
{
    std::free(message);
    message = text;
}

bool osLibraryPathFits(const char16_t* path, size_t units)
{
    // A UTF-16 unit gives at most three bytes, so a short path needs no count.
    if (units < PATH_MAX / 3)
        return true;
    uint32_t error = 0;
    const int32_t bytes = osUtf16ToUtf8(path, nullptr, 0, &error); // terminator included
    if (bytes == 0)
        return error == osErrorNoUnicodeTranslation;
    return bytes <= PATH_MAX;
}

tModuleHandle osLoadLibrary(const char16_t* path, uint32_t* error, cOsMessage* message)
{
    // dlopen(NULL) would hand back the main program; an empty name loads nothing on Windows.
    if (path[0] == 0) {
        *error = osErrorModNotFound;
        message->adopt(copyText(emptyPathText));
        return nullptr;
    }
    // The loader refused longer paths already, so the UTF-8 form fits a PATH_MAX buffer.
    char utf8Path[PATH_MAX];
    uint32_t conversionError = 0;
    if (osUtf16ToUtf8(path, utf8Path, sizeof utf8Path, &conversionError) == 0) {
        // An unpaired surrogate: no file name can hold it.
        *error =
            conversionError == osErrorNoUnicodeTranslation ? osErrorModNotFound : conversionError;
        if (conversionError == osErrorNoUnicodeTranslation)
            message->adopt(copyText(invalidPathText));
        return nullptr;
    }
    void* module = dlopen(utf8Path, RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr)
        return module;
    *error = osErrorModNotFound;
    message->adopt(copyText(dlerror()));
    return nullptr;
}

void* osGetProcAddress(tModuleHandle module, const char* name, uint32_t* error, cOsMessage* message)
{
    dlerror(); // a stale text would make a found symbol look like a failure
    void* address = dlsym(module, name);
    if (address != nullptr)
        return address;
    // A symbol whose value is null is no more callable than a missing one: both fail.
    const char* text = dlerror();
    *error = osErrorProcNotFound;
    message->adopt(copyText(text != nullptr ? text : nullSymbolText));
    return nullptr;
}

void osFreeLibrary(tModuleHandle module) { dlclose(module); }

} // namespace nQV7730TriggerRouter_14_1
