// dynload.cpp (POSIX) - library loading through dlopen and dlsym. Failures report the Win32
// number that stands for them (126 load, 127 symbol) with a copy of the dlerror() text.
#include "platform/qvplatform.h"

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

// Writes codePoint as UTF-8 at out; returns the position after it.
char* putUtf8(uint32_t codePoint, char* out)
{
    if (codePoint < 0x80) {
        *out++ = static_cast<char>(codePoint);
        return out;
    }
    if (codePoint < 0x800) {
        *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
        return out;
    }
    if (codePoint < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
        return out;
    }
    *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    return out;
}

// The code point of the unit at path[*index], stepping over the low half of a surrogate pair;
// an unpaired surrogate comes back as itself.
uint32_t codePointAt(const char16_t* path, size_t* index)
{
    const uint32_t unit = path[*index];
    if (unit < 0xD800 || unit > 0xDBFF)
        return unit;
    const uint32_t low = path[*index + 1]; // the terminator at worst
    if (low < 0xDC00 || low > 0xDFFF)
        return unit;
    ++*index;
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

// The path as malloc'ed UTF-8 in *utf8 (null when memory runs out); false for a path with an
// unpaired surrogate, which no file name can hold.
bool toUtf8Path(const char16_t* path, char** utf8)
{
    *utf8 = nullptr;
    size_t units = 0;
    while (path[units] != 0)
        ++units;
    // One unit gives at most three bytes; a surrogate pair (two units) gives four.
    if (units > (SIZE_MAX - 1) / 3)
        return true;
    char* text = static_cast<char*>(std::malloc(units * 3 + 1));
    if (text == nullptr)
        return true;
    char* out = text;
    for (size_t index = 0; index < units; ++index) {
        const uint32_t codePoint = codePointAt(path, &index);
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
            std::free(text);
            return false;
        }
        out = putUtf8(codePoint, out);
    }
    *out = '\0';
    *utf8 = text;
    return true;
}

// Frees a malloc'ed block when it goes out of scope.
class cMallocHolder {
public:
    explicit cMallocHolder(char* block) : block(block) {}
    ~cMallocHolder() { std::free(block); }
    cMallocHolder(const cMallocHolder&) = delete;
    cMallocHolder& operator=(const cMallocHolder&) = delete;
    const char* get() const { return block; }

private:
    char* block;
};

} // namespace

cOsMessage::~cOsMessage() { std::free(message); }

void cOsMessage::adopt(char* text)
{
    std::free(message);
    message = text;
}

tModuleHandle osLoadLibrary(const char16_t* path, uint32_t* error, cOsMessage* message)
{
    // dlopen(NULL) would hand back the main program; an empty name loads nothing on Windows.
    if (path[0] == 0) {
        *error = osErrorModNotFound;
        message->adopt(copyText(emptyPathText));
        return nullptr;
    }
    char* converted = nullptr;
    const bool valid = toUtf8Path(path, &converted);
    const cMallocHolder utf8Path(converted);
    if (!valid) {
        *error = osErrorModNotFound;
        message->adopt(copyText(invalidPathText));
        return nullptr;
    }
    if (utf8Path.get() == nullptr) {
        *error = osErrorNotEnoughMemory;
        return nullptr;
    }
    void* module = dlopen(utf8Path.get(), RTLD_NOW | RTLD_LOCAL);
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
