// answers.h - what the service answers a request: its HTTP status and JSON body, and the one
// shape of an error in it, written the same way by the API, the service, the chassis's owners
// and the HTTP server.
#pragma once

#include "chassisRules.h"
#include "jsonText.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace nChassisRouted {

/// An answer to a client: the HTTP status and the JSON text of the body.
struct tAnswer {
    unsigned status = 200;
    std::string body;
};

/// The answer of a JSON document.
tAnswer jsonAnswer(unsigned status, const nlohmann::json& body);

/// {"code", "during"?, "kind"?, "meaning", "message"?, "name"}: a library code with what the
/// object around it adds; a null argument leaves its key out.
void writeCode(cJsonText& json, int32_t code, const std::string* during, const char* kind,
               const std::string* message);

/// The object of "error": {"code", "kind", "message"} for a refusal of the service (code its
/// name: "conflict", "unavailable", ...), or the library's {"code", "kind", "meaning",
/// "message", "name"} for one of its codes.
void writeError(cJsonText& json, const char* kind, std::string_view code,
                const std::string& message);
void writeError(cJsonText& json, const char* kind, int32_t code, const std::string& message);

/// {"error": {...}} as writeError writes it, with status.
tAnswer errorAnswer(unsigned status, const char* kind, std::string_view code,
                    const std::string& message);
tAnswer errorAnswer(unsigned status, const char* kind, int32_t code, const std::string& message);

/// The HTTP status of a refusal of the rules: 409, 403, 404 or 400.
unsigned refusalStatus(tRefusal refusal);

/// A refusal of the rules, with its status: {"error": {"kind": "service", "code", "message"}}.
tAnswer refusalAnswer(tRefusal refusal, const std::string& message);
/// 503 with the code "unavailable".
tAnswer unavailableAnswer(const std::string& message);

/// The JSON of a library code: {"code", "name", "meaning"}.
nlohmann::json codeJson(int32_t code);

} // namespace nChassisRouted
