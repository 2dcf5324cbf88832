// identity.cpp - who acted on a change, and whether a client name is the peer's to use.
#include "identity.h"

#include "jsonText.h"
#include "requestDecoding.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace nChassisRouted {

// Reads the rule on which client names a connection may use, describes who a connection is, and
// decides a request against that rule. The policy decoded from the configuration text is handed to
// clientNameAllowed with the transport, the peer, and the user name and group answer its caller
// has already looked up, so the decision itself asks no user database. The functions share no
// state beyond these arguments. A refusal puts its reason in the string passed in, which stays
// unwritten on success.
bool decodeClientNamePolicy(const std::string& text, tClientNamePolicy* policy, std::string* error)
{
    *policy = tClientNamePolicy{};
    // The last argument makes a syntax error come back as a discarded value instead of an
    // exception, so bad text is refused like any other non-object.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        *error = "it is not a JSON object";
        return false;
    }
    const auto names = document.find("clientNames");
    if (names != document.end()) {
        if (!names->is_string() || (*names != "user" && *names != "any")) {
            *error = "\"clientNames\" must be \"user\" or \"any\"";
            return false;
        }
        policy->boundToUser = *names == "user";
    }
    const auto group = document.find("anyClientGroup");
    if (group != document.end()) {
        if (!group->is_string() || group->get<std::string>().empty()) {
            *error = "\"anyClientGroup\" must be the name of a group";
            return false;
        }
        policy->anyClientGroup = group->get<std::string>();
    }
    const auto tokenClients = document.find("tokenClients");
    if (tokenClients != document.end()) {
        if (!tokenClients->is_array()) {
            *error = "\"tokenClients\" must be a list of client names";
            return false;
        }
        for (const auto& name : *tokenClients) {
            std::string why;
            if (!name.is_string()) {
                *error = "\"tokenClients\" must be a list of client names";
                return false;
            }
            if (!checkClientName(name.get<std::string>(), &why)) {
                *error = "\"tokenClients\": " + why;
                return false;
            }
            policy->tokenClients.push_back(name.get<std::string>());
        }
    }
    return true;
}

std::string actorJson(tTransport transport, const tPeer& peer, const std::string& user)
{
    cJsonText json(64);
    json.beginObject();
    // A socket peer that is not known matches neither branch and gives {}, still a whole JSON
    // object.
    if (transport == tTransport::tcp)
        json.key("token").boolean(true);
    else if (peer.known)
        json.key("uid").number(static_cast<int64_t>(peer.uid)).key("user").string(user);
    json.endObject();
    return std::string(json.view());
}

bool clientNameAllowed(const tClientNamePolicy& policy, tTransport transport, const tPeer& peer,
                       const std::string& user, bool inAnyClientGroup, const std::string& client,
                       std::string* why)
{
    if (!policy.boundToUser || client.empty())
        return true;
    if (transport == tTransport::tcp) {
        if (std::find(policy.tokenClients.begin(), policy.tokenClients.end(), client) !=
            policy.tokenClients.end())
            return true;
        *why = "over TCP the client name \"" + client +
               "\" is not one the configuration lists for token holders (\"tokenClients\")";
        return false;
    }
    // Tested before the uid is looked at: an unknown peer whose uid field held 0 would otherwise
    // pass as root.
    if (!peer.known) {
        *why = "the service could not learn who is on the other end of this socket";
        return false;
    }
    // With the rule on, uid 1000 with the user name alice passes as "alice" and is refused as
    // "bob", unless inAnyClientGroup is true.
    if (peer.uid == 0 || inAnyClientGroup || client == user)
        return true;
    *why = "uid " + std::to_string(peer.uid) + " (" + user + ") may act only as the client \"" +
           user + "\" (\"clientNames\": \"user\"), not as \"" + client + "\"";
    return false;
}

} // namespace nChassisRouted
