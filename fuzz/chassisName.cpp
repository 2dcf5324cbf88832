// chassisName.cpp - fuzz target for the chassis-name split of cPxieSysModWrapper::initialize:
// a fresh wrapper per name, over a registry root that is an empty temporary folder so that
// nothing is ever loaded. The code, file and line must be the documented ones for the name's
// separators, and the getters must give exactly the fields the split reached.
#include "pxiewrapper/cpxiesysmodwrapper.h"
#include "support/fuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace nQV7730TriggerRouter_14_1;

namespace {

constexpr size_t largestField = 255; // a field buffer holds 255 bytes and a NUL
constexpr char wrapperFile[] = "pxiewrapper\\cpxiesysmodwrapper";
constexpr char registryFile[] = "pxidrivertools\\registry\\user\\cregistryhelper";
constexpr char conversionFile[] = "pxidrivertools\\stringutil";

char registryRoot[] = "/tmp/qv7730tr-fuzz-registry-XXXXXX";

void removeRegistryRoot() { rmdir(registryRoot); }

struct tExpected {
    int32_t code;
    const char* file;
    uint32_t line;
    std::string fields[4]; // what the getters give afterwards
    bool reachesRegistry;
    bool asciiKey;
};

bool isAscii(const std::string& text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// The split as documented: the first three fields end at the first "##" after their start, the
// fourth is all the rest. A field that does not fit its buffer rejects the name (line 0) when
// it is copied, and the copies after it do nothing.
tExpected expectedFor(const std::string& name)
{
    tExpected expected{-52005, wrapperFile, 0, {}, false, false};
    if (name.empty()) {
        expected.line = 77;
        return expected;
    }
    std::vector<std::string> fields;
    std::string rest = name;
    size_t found = std::string::npos;
    while (fields.size() < 3 && (found = rest.find("##")) != std::string::npos) {
        fields.push_back(rest.substr(0, found));
        rest = rest.substr(found + 2);
    }
    if (fields.size() == 3)
        fields.push_back(rest);
    static const uint32_t missingSeparatorLines[] = {150, 140, 129};
    bool tooLong = false;
    // Each field found is copied before the next separator is looked for.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].size() > largestField)
            tooLong = true;
        else if (!tooLong)
            expected.fields[i] = fields[i];
    }
    if (tooLong)
        return expected;
    if (fields.size() < 4) {
        expected.line = missingSeparatorLines[fields.size()];
        return expected;
    }
    expected.reachesRegistry = true;
    expected.asciiKey = isAscii(fields[0]) && isAscii(fields[1]);
    expected.code = -52006;
    expected.file = registryFile;
    expected.line = 1119;
    return expected;
}

void checkGetter(void (cPxieSysModWrapper::*getter)(const char**, tStatusRecord*),
                 cPxieSysModWrapper& wrapper, const std::string& expected)
{
    tStatusRecord fresh = makeStatusRecord();
    const char* text = nullptr;
    (wrapper.*getter)(&text, &fresh);
    fuzzRequire(text != nullptr && std::strlen(text) <= largestField,
                "a getter gives a text that fits its buffer");
    fuzzRequire(expected == text, "a getter gives exactly the field the split reached");
    fuzzRequire(fresh.code == 0, "a getter records nothing");
    tStatusRecord failed = makeStatusRecord();
    setStatus(&failed, -1, "qv7730tr", "fuzz", 1);
    const char* untouched = "untouched";
    const char* out = untouched;
    (wrapper.*getter)(&out, &failed);
    fuzzRequire(out == untouched, "a getter with an error recorded leaves its out-argument");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzRequire(mkdtemp(registryRoot) != nullptr, "an empty registry root can be made");
    std::atexit(removeRegistryRoot);
    fuzzRequire(setenv("QV7730TR_REGISTRY_ROOT", registryRoot, 1) == 0, "the registry root is set");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::unique_ptr<char[]> name = exactText(data, size);
    const tExpected expected = expectedFor(std::string(name.get()));

    tStatusRecord status = makeStatusRecord();
    {
        cPxieSysModWrapper wrapper;
        wrapper.initialize(name.get(), &status);

        fuzzRequire(std::strcmp(status.component, "qv7730tr") == 0, "the component is ours");
        if (expected.reachesRegistry && !expected.asciiKey) {
            // The key's text may not convert; then the conversion's record stands.
            const bool conversion = (status.code == -313325 || status.code == -313328) &&
                                    std::strcmp(status.file, conversionFile) == 0 &&
                                    status.line == 79;
            const bool missingKey = status.code == expected.code &&
                                    std::strcmp(status.file, expected.file) == 0 &&
                                    status.line == expected.line;
            fuzzRequire(conversion || missingKey,
                        "a well-formed name ends at the registry or the key's conversion");
        } else {
            fuzzRequire(status.code == expected.code, "the code is the documented one");
            fuzzRequire(std::strcmp(status.file, expected.file) == 0,
                        "the file is the documented one");
            fuzzRequire(status.line == expected.line, "the line is the documented one");
        }
        checkGetter(&cPxieSysModWrapper::getManufacturer, wrapper, expected.fields[0]);
        checkGetter(&cPxieSysModWrapper::getModel, wrapper, expected.fields[1]);
        checkGetter(&cPxieSysModWrapper::getModuleId1, wrapper, expected.fields[2]);
        checkGetter(&cPxieSysModWrapper::getModuleId2, wrapper, expected.fields[3]);
    }

    // A record that already holds an error makes initialize do nothing at all.
    tStatusRecord failed = makeStatusRecord();
    setStatus(&failed, -1, "qv7730tr", "fuzz", 1);
    cPxieSysModWrapper untouched;
    untouched.initialize(name.get(), &failed);
    fuzzRequire(failed.code == -1 && failed.line == 1, "initialize keeps an earlier error");
    const char* manufacturer = nullptr;
    tStatusRecord fresh = makeStatusRecord();
    untouched.getManufacturer(&manufacturer, &fresh);
    fuzzRequire(manufacturer != nullptr && manufacturer[0] == '\0',
                "a wrapper never initialised gives empty fields");
    return 0;
}
