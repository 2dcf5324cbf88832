// userNames.cpp (POSIX) - the user database, for the peers of the Unix socket.
#include "identity.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace nChassisRouted {

namespace {

/// The passwd entry of uid into *entry and buffer; false when there is none.
bool passwdOf(uint32_t uid, passwd* entry, std::vector<char>* buffer)
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer->resize(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
    for (int attempt = 0; attempt < 8; ++attempt) {
        passwd* found = nullptr;
        const int code = ::getpwuid_r(uid, entry, buffer->data(), buffer->size(), &found);
        if (code == ERANGE) {
            buffer->resize(buffer->size() * 2);
            continue;
        }
        return code == 0 && found != nullptr;
    }
    return false;
}

} // namespace

std::string osUserName(uint32_t uid)
{
    passwd entry{};
    std::vector<char> buffer;
    if (passwdOf(uid, &entry, &buffer) && entry.pw_name != nullptr && entry.pw_name[0] != '\0')
        return entry.pw_name;
    return std::to_string(uid);
}

bool osUserInGroup(uint32_t uid, uint32_t gid, const std::string& group)
{
    const long suggested = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
    ::group entry{};
    ::group* found = nullptr;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int code = ::getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (code != ERANGE)
            break;
        buffer.resize(buffer.size() * 2);
        found = nullptr;
    }
    if (found == nullptr)
        return false;
    const gid_t wanted = found->gr_gid;
    if (gid == wanted)
        return true;
    passwd user{};
    std::vector<char> userBuffer;
    if (!passwdOf(uid, &user, &userBuffer))
        return false;
    // The groups the user database gives the user; the peer's own supplementary groups at
    // connect are not in SO_PEERCRED.
    std::vector<gid_t> groups(32);
    for (int attempt = 0; attempt < 8; ++attempt) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(user.pw_name, static_cast<gid_t>(gid), groups.data(), &count) >= 0) {
            for (int i = 0; i < count; ++i)
                if (groups[static_cast<size_t>(i)] == wanted)
                    return true;
            return false;
        }
        groups.resize(static_cast<size_t>(count) > groups.size() ? static_cast<size_t>(count)
                                                                 : groups.size() * 2);
    }
    return false;
}

} // namespace nChassisRouted
