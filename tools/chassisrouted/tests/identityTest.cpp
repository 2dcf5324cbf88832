// identityTest.cpp - who acted, and the configuration's binding of client names to the peer of
// the Unix socket: which names each peer may use, and the settings that are refused.
#include "identity.h"

#include <gtest/gtest.h>

namespace nChassisRouted {
namespace {

TEST(identityTest, ByNamesThePeerOrTheToken)
{
    tPeer peer{true, 1000, 1000, 4242};
    // The user name is passed in beside the peer, and of the peer's numbers only the uid is
    // written.
    EXPECT_EQ(actorJson(tTransport::unixSocket, peer, "alice"), R"({"uid":1000,"user":"alice"})");
    EXPECT_EQ(actorJson(tTransport::unixSocket, tPeer{true, 4242, 4242, 1}, "4242"),
              R"({"uid":4242,"user":"4242"})");
    // Over TCP there is no peer to name, so the record says only that a token was used.
    EXPECT_EQ(actorJson(tTransport::tcp, tPeer{}, ""), R"({"token":true})");
}

// One call of clientNameAllowed and the answer expected from it. The booleans stand for what the
// system would say about the peer, so no case depends on the accounts of the machine it runs on.
struct tBindingCase {
    const char* name;
    bool bound;
    tTransport transport;
    bool known;
    uint32_t uid;
    const char* user;
    bool inGroup;
    const char* client;
    const char* refusal; // a part of the reason, "" when allowed
};

// The first two rows have the binding off, where a name passes on either transport. With it on, a
// socket peer may use its own name, while root and group members may use another; a peer that
// isn't known is refused. Over TCP the token list decides, and "root" gets no exception there.
const tBindingCase bindingCases[] = {
    // name, bound, transport, peer known, uid, user, in the group, client, refusal
    {"OffTakesAnyName", false, tTransport::unixSocket, true, 1001, "bob", false, "alice", ""},
    {"OffOverTcp", false, tTransport::tcp, false, 0, "", false, "alice", ""},
    {"OwnName", true, tTransport::unixSocket, true, 1001, "bob", false, "bob", ""},
    {"AnotherName", true, tTransport::unixSocket, true, 1001, "bob", false, "alice",
     R"(uid 1001 (bob) may act only as the client "bob")"},
    {"NoPasswdEntry", true, tTransport::unixSocket, true, 4242, "4242", false, "4242", ""},
    {"NoPasswdEntryAnother", true, tTransport::unixSocket, true, 4242, "4242", false, "bob",
     "uid 4242"},
    {"Root", true, tTransport::unixSocket, true, 0, "root", false, "alice", ""},
    {"GroupMember", true, tTransport::unixSocket, true, 1001, "bob", true, "alice", ""},
    {"PeerUnknown", true, tTransport::unixSocket, false, 0, "", false, "alice",
     "could not learn who"},
    {"NoClientNamed", true, tTransport::unixSocket, true, 1001, "bob", false, "", ""},
    {"TokenListed", true, tTransport::tcp, false, 0, "", false, "page", ""},
    {"TokenNotListed", true, tTransport::tcp, false, 0, "", false, "alice", "tokenClients"},
    {"TokenRootNameNotListed", true, tTransport::tcp, false, 0, "", false, "root", "tokenClients"},
};

class cBindingTest : public testing::TestWithParam<tBindingCase> {};

TEST_P(cBindingTest, AllowsOrSaysWhy)
{
    const tBindingCase& c = GetParam();
    tClientNamePolicy policy;
    policy.boundToUser = c.bound;
    // The same list serves every row, so "page" is the listed name and "alice" and "root" are not.
    policy.tokenClients = {"page", "ci"};
    std::string why;
    const bool allowed = clientNameAllowed(policy, c.transport, tPeer{c.known, c.uid, c.uid, 7},
                                           c.user, c.inGroup, c.client, &why);
    // An empty refusal in the table means allowed; otherwise the reason must contain the text
    // given.
    EXPECT_EQ(allowed, c.refusal[0] == '\0') << why;
    if (!allowed) {
        EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    }
}

// GoogleTest needs these names to be unique and free of spaces and punctuation, so a new row's
// name must be too.
INSTANTIATE_TEST_SUITE_P(identityTest, cBindingTest, testing::ValuesIn(bindingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(identityTest, PolicyIsReadFromTheConfigurationOrRefused)
{
    tClientNamePolicy policy;
    std::string error;
    // A configuration that says nothing about client names is valid and leaves the binding off.
    ASSERT_TRUE(decodeClientNamePolicy(R"({"chassis":[]})", &policy, &error)) << error;
    EXPECT_FALSE(policy.boundToUser);
    ASSERT_TRUE(decodeClientNamePolicy(
        R"({"clientNames":"user","anyClientGroup":"admin","tokenClients":["page"]})", &policy,
        &error))
        << error;
    EXPECT_TRUE(policy.boundToUser);
    EXPECT_EQ(policy.anyClientGroup, "admin");
    EXPECT_EQ(policy.tokenClients, std::vector<std::string>{"page"});
    for (const char* text :
         {R"({"clientNames":"users"})", R"({"clientNames":true})", R"({"anyClientGroup":""})",
          R"({"tokenClients":"page"})", R"({"tokenClients":[1]})", R"({"tokenClients":[""]})",
          R"({"tokenClients":["config"]})", R"({"tokenClients":["pa\u202Ege"]})", "[]"}) {
        EXPECT_FALSE(decodeClientNamePolicy(text, &policy, &error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
} // namespace nChassisRouted
