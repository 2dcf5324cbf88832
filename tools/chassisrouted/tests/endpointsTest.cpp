// endpointsTest.cpp - the endpoint table against openapi.yaml, both ways, and each row as the
// request decoding serves it.
#include "endpoints.h"
#include "requestDecoding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>

namespace nChassisRouted {
namespace {

using tOperation = std::pair<std::string, std::string>; // path, method

/// The paths and methods under "paths:" of an OpenAPI document in block style: a path at two
/// spaces, its operations at four.
std::set<tOperation> documentedOperations(const std::string& fileName)
{
    // A file that can't be opened makes the first getline fail, so the result is an empty set and
    // no error; the caller has to check the size.
    std::ifstream file(fileName);
    std::set<tOperation> operations;
    std::string line;
    std::string path;
    bool inPaths = false;
    while (std::getline(file, line)) {
        // getline strips only the line feed. With CRLF endings the carriage return would be the
        // last character, and the tests for "paths:" and for a closing colon below would both
        // miss.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Empty lines go first because the code below reads line[0] and line.back(). An unindented
        // '#' comment must not count as a top-level key, or it would end the paths section early.
        if (line.empty() || line[0] == '#')
            continue;
        // An unindented line is a top-level key: it opens the section when it is exactly "paths:"
        // and closes it otherwise.
        if (line[0] != ' ') {
            inPaths = line == "paths:";
            continue;
        }
        // Only keys with nothing after the colon pass, so "summary: text" is skipped. A line of
        // blanks alone is skipped too, which is why the search for the indent below always finds a
        // character.
        if (!inPaths || line.back() != ':')
            continue;
        const size_t indent = line.find_first_not_of(' ');
        // Drops the indent and the closing colon: "  /v1/leases:" has 13 characters and an indent
        // of 2, which leaves the 10 of "/v1/leases".
        const std::string name = line.substr(indent, line.size() - indent - 1);
        // The path is kept for the operation lines that follow it. Quotes round a YAML key are
        // taken off so that it compares equal to the table's path; "parameters" sits at the
        // operations' depth but is no method.
        if (indent == 2)
            path = name.size() > 1 && (name[0] == '\'' || name[0] == '"')
                       ? name.substr(1, name.size() - 2)
                       : name;
        else if (indent == 4 && name != "parameters")
            operations.emplace(path, name);
    }
    return operations;
}

/// The methods a row answers under OpenAPI's names; HEAD comes with every GET.
std::set<std::string> rowMethods(const tEndpointRow& row)
{
    switch (row.method) {
    case tMethod::get: return {"get", "head"};
    case tMethod::post: return {"post"};
    }
    // A method outside the two cases answers nothing, so its row can't match a documented
    // operation.
    return {};
}

TEST(endpointsTest, TableAndOpenApiNameTheSameOperations)
{
    const std::set<tOperation> documented = documentedOperations(CHASSISROUTED_OPENAPI);
    // Without this floor a document that was not found or not understood would give an empty set,
    // and the first loop would pass without comparing anything.
    ASSERT_GE(documented.size(), 14u) << "no paths read from " << CHASSISROUTED_OPENAPI;
    for (const tOperation& operation : documented) {
        bool found = false;
        // Rows may share a path, so one match among them is enough.
        for (const tEndpointRow& row : endpointTable)
            found =
                found || (operation.first == row.path && rowMethods(row).count(operation.second));
        EXPECT_TRUE(found) << operation.second << " " << operation.first
                           << " is documented but not in the table";
    }
    // The other direction asks only for "get" or "post": a documented HEAD is accepted above but
    // not required here.
    for (const tEndpointRow& row : endpointTable) {
        const std::string method = row.method == tMethod::get ? "get" : "post";
        EXPECT_TRUE(documented.count({row.path, method}))
            << method << " " << row.path << " is in the table but not documented";
    }
}

TEST(endpointsTest, EveryRowIsDecodedAndAllowedAsTheTableSays)
{
    for (const tEndpointRow& row : endpointTable) {
        std::string target = row.path;
        // The encoded slash shows that a chassis name may hold "/" and still be one path segment;
        // it must come back as "a/b". The 9 and the 7 below are the lengths of the placeholders
        // replaced.
        const size_t hole = target.find("{chassis}");
        if (hole != std::string::npos)
            target.replace(hole, 9, "a%2Fb");
        const size_t leaseHole = target.find("{lease}");
        if (leaseHole != std::string::npos)
            target.replace(leaseHole, 7, "l-0123456789abcdef");
        tTarget decoded;
        std::string error;
        ASSERT_TRUE(decodeTarget(target + "?x=1", &decoded, &error)) << target << ": " << error;
        const bool get = row.method == tMethod::get;
        // GET and POST /v1/leases share their path: the method tells them apart.
        EXPECT_EQ(endpointForMethod(decoded.endpoint, get ? "GET" : "POST"), row.endpoint)
            << target;
        decoded.endpoint = row.endpoint;
        EXPECT_EQ(decoded.chassis, hole != std::string::npos ? "a/b" : "") << target;
        EXPECT_EQ(decoded.lease, leaseHole != std::string::npos ? "l-0123456789abcdef" : "")
            << target;
        EXPECT_EQ(decoded.query, "x=1") << target;
        // HEAD has to follow GET, and the rows that count as changes have to be exactly the POST
        // rows.
        EXPECT_EQ(endpointAllows(row.endpoint, "GET"), get) << target;
        EXPECT_EQ(endpointAllows(row.endpoint, "HEAD"), get) << target;
        EXPECT_EQ(endpointAllows(row.endpoint, "POST"), !get) << target;
        EXPECT_FALSE(endpointAllows(row.endpoint, "PUT")) << target;
        EXPECT_EQ(isChange(row.endpoint), !get) << target;
        // Two segments more name nothing.
        ASSERT_TRUE(decodeTarget(target + "/x/y", &decoded, &error)) << target;
        // An unknown path still decodes successfully and is told by its endpoint. For the page row
        // only the successful decoding is checked.
        if (row.endpoint != tEndpoint::page) {
            EXPECT_EQ(decoded.endpoint, tEndpoint::unknown) << target << "/x/y";
        }
    }
    EXPECT_FALSE(endpointAllows(tEndpoint::unknown, "GET"));
    EXPECT_FALSE(isChange(tEndpoint::unknown));
}

TEST(endpointsTest, OnlyChangesThatTakeLinesMayOpenAChassis)
{
    // The comparison is an equality, so a row outside this list must answer false; a new endpoint
    // that may open a chassis has to be added here.
    for (const tEndpointRow& row : endpointTable)
        EXPECT_EQ(mayOpenChassis(row.endpoint), row.endpoint == tEndpoint::set ||
                                                    row.endpoint == tEndpoint::reserve ||
                                                    row.endpoint == tEndpoint::chassisChanges ||
                                                    row.endpoint == tEndpoint::allocate)
            << row.path;
    EXPECT_FALSE(mayOpenChassis(tEndpoint::unknown));
}

TEST(endpointsTest, LeasePathsTakeLeaseIdsOnly)
{
    tTarget decoded;
    std::string error;
    EXPECT_TRUE(decodeTarget("/v1/leases/l-00000000000000ff/end", &decoded, &error));
    EXPECT_EQ(decoded.endpoint, tEndpoint::leaseEnd);
    EXPECT_EQ(decoded.lease, "l-00000000000000ff");
    // One fault each: upper-case hex digits, too few digits, an empty ID and a wrong prefix.
    for (const char* bad : {"/v1/leases/l-00000000000000FF/end", "/v1/leases/l-0/renew",
                            "/v1/leases//renew", "/v1/leases/x-0123456789abcdef/end"}) {
        // Cleared so that the search below can't find the message of the case before.
        error.clear();
        EXPECT_FALSE(decodeTarget(bad, &decoded, &error)) << bad;
        EXPECT_NE(error.find("lease ID"), std::string::npos) << bad << ": " << error;
    }
    EXPECT_EQ(allowedMethods(tEndpoint::leases), "GET, POST");
    EXPECT_EQ(allowedMethods(tEndpoint::leaseEnd), "POST");
    // A method that the path doesn't answer leaves the endpoint as it was.
    EXPECT_EQ(endpointForMethod(tEndpoint::leases, "PUT"), tEndpoint::leases);
}

} // namespace
} // namespace nChassisRouted
