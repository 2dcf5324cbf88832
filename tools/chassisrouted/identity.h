// identity.h - who acted on a change: over the Unix socket the peer as the kernel named it at
// accept, over TCP a holder of the token; and the configuration's rule that may bind client
// names to that peer.
#pragma once

#include "httpTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nChassisRouted {

/// "clientNames" and its companions of the configuration file.
struct tClientNamePolicy {
    bool boundToUser = false;              // "clientNames": "user"; "any" (the default) is off
    std::string anyClientGroup;            // "anyClientGroup": its members may use any name
    std::vector<std::string> tokenClients; // "tokenClients": the names token holders may use
};

/// Reads the policy from the configuration's JSON text (its other fields are left to
/// decodeConfiguration). False with the reason in *error.
bool decodeClientNamePolicy(const std::string& text, tClientNamePolicy* policy, std::string* error);

/// Who acted, as the JSON text that the journal, the listing and the events carry:
/// {"uid":1000,"user":"alice"} for a known peer of the socket, {"token":true} over TCP. user
/// is the peer's login name, or its uid in decimal when it has none.
std::string actorJson(tTransport transport, const tPeer& peer, const std::string& user);

/// Whether a request may act as client under the policy: true when the policy is off, the
/// client is empty (resume and reload name none), the peer is root or in the policy's group
/// (inAnyClientGroup), the peer's own user name, or over TCP one of tokenClients. False with
/// the reason in *why.
bool clientNameAllowed(const tClientNamePolicy& policy, tTransport transport, const tPeer& peer,
                       const std::string& user, bool inAnyClientGroup, const std::string& client,
                       std::string* why);

/// The login name of uid, or the uid in decimal when the user database has none.
std::string osUserName(uint32_t uid);
/// True when the user uid (primary group gid) belongs to the group named group.
bool osUserInGroup(uint32_t uid, uint32_t gid, const std::string& group);

} // namespace nChassisRouted
