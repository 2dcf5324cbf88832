// answers.cpp - answers and their errors, written as text in the order nlohmann's objects dump
// their keys, so that every error reads the same whoever built it.
#include "answers.h"

#include "routeLibrary.h"

#include <nlohmann/json.hpp>

namespace nChassisRouted {

namespace {

struct tRefusalStatus {
    tRefusal refusal;
    unsigned status;
};

// Every refusal of the rules with its status; one missing is a bad request.
constexpr tRefusalStatus refusalStatuses[] = {
    {tRefusal::conflict, 409}, {tRefusal::reserved, 409},   {tRefusal::notOwner, 403},
    {tRefusal::notFound, 404}, {tRefusal::badRequest, 400},
};

// Closes the outer object that errorAnswer opened, so the error object inside must already be
// complete. The text is moved out, and the writer is not to be used afterwards.
tAnswer errorBody(unsigned status, cJsonText& json)
{
    json.endObject();
    return tAnswer{status, std::move(json.text())};
}

} // namespace

// Dumps on one line; invalid UTF-8 is replaced by U+FFFD, where the default handler would throw.
tAnswer jsonAnswer(unsigned status, const nlohmann::json& body)
{
    return tAnswer{status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// The statements follow the alphabetical order of the keys, so a new key has to go in its sorted
// place. With kind and message but no during, the keys are code, kind, meaning, message, name.
void writeCode(cJsonText& json, int32_t code, const std::string* during, const char* kind,
               const std::string* message)
{
    const tCodeDescription description = describeCode(code);
    json.beginObject().key("code").number(code);
    if (during != nullptr)
        json.key("during").string(*during);
    if (kind != nullptr)
        json.key("kind").string(kind);
    json.key("meaning").string(description.meaning);
    if (message != nullptr)
        json.key("message").string(*message);
    // The key is written even for a code without a name, as null, just as codeJson does.
    json.key("name");
    if (description.name.empty())
        json.null();
    else
        json.string(description.name);
    json.endObject();
}

void writeError(cJsonText& json, const char* kind, std::string_view code,
                const std::string& message)
{
    // A string_view need not end in a null character, so its size is passed along.
    json.beginObject().key("code").string(code.data(), code.size());
    json.key("kind").string(kind).key("message").string(message).endObject();
}

void writeError(cJsonText& json, const char* kind, int32_t code, const std::string& message)
{
    writeCode(json, code, nullptr, kind, &message);
}

// Leaves the outer object open after writeError; errorBody ends it.
tAnswer errorAnswer(unsigned status, const char* kind, std::string_view code,
                    const std::string& message)
{
    cJsonText json;
    json.beginObject().key("error");
    writeError(json, kind, code, message);
    return errorBody(status, json);
}

tAnswer errorAnswer(unsigned status, const char* kind, int32_t code, const std::string& message)
{
    cJsonText json;
    json.beginObject().key("error");
    writeError(json, kind, code, message);
    return errorBody(status, json);
}

// Searches the table in order: conflict gives 409, and a refusal without an entry falls through to
// 400.
unsigned refusalStatus(tRefusal refusal)
{
    for (const tRefusalStatus& entry : refusalStatuses)
        if (entry.refusal == refusal)
            return entry.status;
    return 400;
}

tAnswer refusalAnswer(tRefusal refusal, const std::string& message)
{
    // The refusal supplies both parts: notFound gives status 404 and its refusalName as the code.
    return errorAnswer(refusalStatus(refusal), "service", refusalName(refusal), message);
}

tAnswer unavailableAnswer(const std::string& message)
{
    return errorAnswer(503, "service", "unavailable", message);
}

// nlohmann sorts the keys, so the dump reads code, meaning, name whatever the order of assignment
// here.
nlohmann::json codeJson(int32_t code)
{
    const tCodeDescription description = describeCode(code);
    nlohmann::json result = {{"code", code}};
    // Both branches are wrapped because the conditional operator needs one common type for null
    // and text.
    result["name"] =
        description.name.empty() ? nlohmann::json(nullptr) : nlohmann::json(description.name);
    result["meaning"] = description.meaning;
    return result;
}

} // namespace nChassisRouted
