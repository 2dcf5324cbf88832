// stateFolderTest.cpp - the lock of the state folder, and the Windows decision on a folder's
// security descriptor, on descriptors built here (Wine keeps no access lists of its own).
#include "stateFolder.h"
#include "serviceos.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include "windowsApi.h"

#include <sddl.h>
#else
#include <unistd.h>
#endif

namespace nChassisRouted {
namespace {

// Checks two decisions of the state folder against known answers: who may hold its lock, and
// whether its owner and access list let an outsider change it. The lock test works on a real
// folder below the test's temporary directory. The Windows tests build a security descriptor in
// memory, from a string of the table or by hand, give it to osFolderDescriptorTrusted with the
// service's account and look for the expected words in the reason it returns.
unsigned long processId()
{
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

TEST(stateFolderTest, SecondLockNamesTheHolderAndTheLockEndsWithItsHolder)
{
    // The process id keeps test programs that run at the same time out of each other's folder.
    const std::string folder =
        testing::TempDir() + "chassisrouted-lock-" + std::to_string(processId());
    std::string error;
    ASSERT_TRUE(osMakeFolders(folder, &error)) << error;
    {
        cStateLock first;
        ASSERT_TRUE(first.lock(folder, &error)) << error;
        cStateLock second;
        // The refusal comes although both locks belong to one process, so the holder it names is
        // this test's own pid.
        EXPECT_FALSE(second.lock(folder, &error));
        EXPECT_NE(error.find("another service (pid " + std::to_string(processId()) + ")"),
                  std::string::npos)
            << error;
    }
    cStateLock again; // the first holder is gone
    EXPECT_TRUE(again.lock(folder, &error)) << error;
}

#if defined(_WIN32)

constexpr char serviceAccount[] = "S-1-5-21-1111-2222-3333-1001";

struct tDescriptorCase {
    const char* name;
    const char* sddl;  // SERVICE stands for the service's account
    const char* words; // in the refusal; null when trusted
};

// Some SDDL rights are named for directory services but are bits of a file mask here: DC is 0x2
// and LC is 0x4, which on a folder mean adding files and adding subfolders. WD as an account is
// Everyone, but as a right it is permission to change the access list. IO makes an entry count for
// what is created below, not for the folder.
const tDescriptorCase descriptorCases[] = {
    {"MadeByTheService", "O:SERVICED:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;SERVICE)",
     nullptr},
    {"OwnedBySystem", "O:SYD:P(A;;FA;;;SY)", nullptr},
    {"OwnedByAdministrators", "O:BAD:P(A;;FA;;;BA)", nullptr},
    {"OthersMayRead", "O:SYD:P(A;;FA;;;SY)(A;;FR;;;WD)(A;;FRFX;;;BU)", nullptr},
    {"DenialGrantsNothing", "O:SYD:P(A;;FA;;;SY)(D;;FA;;;WD)", nullptr},
    {"CreatorOwnerInheritedOnly", "O:SYD:P(A;;FA;;;SY)(A;OICIIO;GA;;;CO)", nullptr},
    {"OwnedByAnotherUser", "O:S-1-5-21-1111-2222-3333-1002D:P(A;;FA;;;SY)",
     "belongs to S-1-5-21-1111-2222-3333-1002"},
    {"OwnedByUsers", "O:BUD:P(A;;FA;;;SY)", "belongs to S-1-5-32-545"},
    {"EveryoneFullAccess", "O:SYD:P(A;;FA;;;SY)(A;;FA;;;WD)", "S-1-1-0 may write"},
    {"UsersMayAddFiles", "O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;CI;DCLC;;;BU)",
     "S-1-5-32-545 may write"},
    {"AuthenticatedUsersGenericWrite", "O:SYD:P(A;;FA;;;SY)(A;;GW;;;AU)", "S-1-5-11 may write"},
    {"UsersMayChangeTheList", "O:SYD:P(A;;FA;;;SY)(A;;WD;;;BU)", "S-1-5-32-545 may write"},
    {"AnotherUserMayDelete", "O:SYD:P(A;;FA;;;SY)(A;;SD;;;S-1-5-21-1111-2222-3333-1002)",
     "S-1-5-21-1111-2222-3333-1002 may write"},
};

class descriptorTest : public testing::TestWithParam<tDescriptorCase> {};

TEST_P(descriptorTest, DecidesAsTheCaseSays)
{
    std::string sddl = GetParam().sddl;
    // O:SERVICED:P becomes O:S-1-5-21-1111-2222-3333-1001D:P. The search can start over each time
    // because the account does not contain the word.
    for (size_t at = sddl.find("SERVICE"); at != std::string::npos; at = sddl.find("SERVICE"))
        sddl.replace(at, 7, serviceAccount);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr))
        << sddl;
    PSID service = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidA(serviceAccount, &service));
    std::string why;
    const bool trusted = osFolderDescriptorTrusted(descriptor, service, &why);
    LocalFree(service);
    LocalFree(descriptor);
    if (GetParam().words == nullptr) {
        EXPECT_TRUE(trusted) << why;
    } else {
        EXPECT_FALSE(trusted);
        EXPECT_NE(why.find(GetParam().words), std::string::npos) << why;
    }
}

TEST(stateFolderTest, NoAccessListLetsEveryoneWrite)
{
    // Built by hand: Wine's reader of "D:NO_ACCESS_CONTROL" makes an empty list instead.
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    PSID system = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-18", &system));
    // The descriptor keeps this pointer, so system is freed only after the check.
    ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, system, FALSE));
    // TRUE with a null list grants everyone full access; an empty list would grant nobody
    // anything.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    std::string why;
    // The owner doubles as the service's account, so ownership is no reason to refuse and the
    // missing list has to be.
    EXPECT_FALSE(osFolderDescriptorTrusted(&descriptor, system, &why));
    EXPECT_NE(why.find("no access list"), std::string::npos) << why;
    LocalFree(system);
}

INSTANTIATE_TEST_SUITE_P(stateFolderTest, descriptorTest, testing::ValuesIn(descriptorCases),
                         [](const testing::TestParamInfo<tDescriptorCase>& info) {
                             return std::string(info.param.name);
                         });

#endif

} // namespace
} // namespace nChassisRouted
