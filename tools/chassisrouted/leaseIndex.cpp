// leaseIndex.cpp - lease ids and their chassis, and the wall-clock UTC of deadlines.
#include "leaseIndex.h"

#include "serviceos.h"

#include <chrono>

namespace nChassisRouted {

namespace {

constexpr int64_t msPerDay = 86400000;

/// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (eras of 400 years
/// beginning in March), as osUtcNow counts the other way.
int64_t daysOfDate(int64_t year, int64_t month, int64_t day)
{
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

} // namespace

int64_t utcMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string utcText(int64_t milliseconds)
{
    int64_t days = milliseconds / msPerDay;
    int64_t rest = milliseconds % msPerDay;
    if (rest < 0) {
        rest += msPerDay;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[] = "0000-00-00T00:00:00.000Z";
    const auto put = [&text](size_t at, int64_t value, size_t digits) {
        for (size_t i = digits; i > 0; --i, value /= 10)
            text[at + i - 1] = static_cast<char>('0' + value % 10);
    };
    put(0, year, 4);
    put(5, month, 2);
    put(8, day, 2);
    put(11, rest / 3600000, 2);
    put(14, rest / 60000 % 60, 2);
    put(17, rest / 1000 % 60, 2);
    put(20, rest % 1000, 3);
    return std::string(text, sizeof text - 1);
}

bool readUtcText(const std::string& text, int64_t* milliseconds)
{
    const std::string shape = "0000-00-00T00:00:00.000Z";
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '0' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i])
            return false;
    const auto number = [&text](size_t at, size_t digits) {
        int64_t value = 0;
        for (size_t i = 0; i < digits; ++i)
            value = value * 10 + (text[at + i] - '0');
        return value;
    };
    const int64_t month = number(5, 2);
    const int64_t day = number(8, 2);
    const int64_t hour = number(11, 2);
    const int64_t minute = number(14, 2);
    const int64_t second = number(17, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return false;
    *milliseconds = daysOfDate(number(0, 4), month, day) * msPerDay + hour * 3600000 +
                    minute * 60000 + second * 1000 + number(20, 3);
    return true;
}

std::string newLeaseId()
{
    unsigned char bytes[8];
    if (!osRandomBytes(bytes, sizeof bytes))
        return {};
    constexpr char digits[] = "0123456789abcdef";
    std::string id = "l-";
    for (const unsigned char byte : bytes) {
        id.push_back(digits[byte >> 4]);
        id.push_back(digits[byte & 0x0F]);
    }
    return id;
}

bool cLeaseIndex::add(const std::string& id, const std::string& chassis)
{
    std::lock_guard<std::mutex> guard(lock);
    return chassisOf.emplace(id, chassis).second;
}

void cLeaseIndex::remove(const std::string& id)
{
    std::lock_guard<std::mutex> guard(lock);
    chassisOf.erase(id);
}

bool cLeaseIndex::find(const std::string& id, std::string* chassis) const
{
    std::lock_guard<std::mutex> guard(lock);
    const auto found = chassisOf.find(id);
    if (found == chassisOf.end())
        return false;
    *chassis = found->second;
    return true;
}

} // namespace nChassisRouted
