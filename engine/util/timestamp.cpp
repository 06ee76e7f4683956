/*
 * Converts a millisecond count to and from calendar fields, text, FILETIME, OLE dates and NTP
 * times. Calendar output first goes through BreakDown, which yields a struct tm or refuses the
 * value; PrintFields or a strftime call then turns that into text. ISO parsing runs the other way,
 * from ParseIso through SetUtc to the count. Local conversions depend on the process's time zone,
 * and the local date also on the installed translator.
 */
#include "engine/util/timestamp.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>

#include "engine/util/translator.h"

#include <type_traits>

// Copied freely by value: exactly the one 64-bit field.
static_assert(sizeof(CTimestamp) == 8 && std::is_trivially_copyable_v<CTimestamp>);

namespace {

constexpr int kTextSize = 128; // renderings hold at most 127 characters

// Whole seconds of a value; negative values are refused (the Windows run time refuses them, and
// glibc would otherwise render a negative millisecond field such as "-500").
bool SecondsOf(int64_t ms, time_t* seconds) {
    if (ms < 0)
        return false;
    *seconds = static_cast<time_t>(ms / 1000);
    return true;
}

// On false the contents of out must not be used, so callers return their fallback first.
// Milliseconds are lost here and come back through MsPart.
bool BreakDown(int64_t ms, bool local, struct tm* out) {
    time_t seconds;
    if (!SecondsOf(ms, &seconds))
        return false;
    if (local) {
        // localtime_r, unlike localtime, is not required to re-read TZ, so without this call a
        // changed zone could go unnoticed.
        tzset();
        return localtime_r(&seconds, out) != nullptr;
    }
    return gmtime_r(&seconds, out) != nullptr;
}

// Which calendar fields a pattern takes, in order.
enum class FieldSet { DateTime, DateTimeMs, TimeMs, Time };

// The pattern must take exactly the int arguments its set passes, in that order, because the
// compiler cannot check a pattern handed on at run time. ms is ignored by the sets without "Ms".
std::wstring PrintFields(const wchar_t* pattern, const struct tm& t, int ms, FieldSet set) {
    wchar_t buffer[kTextSize];
    // struct tm counts years from 1900 and months from 0: 119 and 4 become 2019 and 5.
    const int y = t.tm_year + 1900, mo = t.tm_mon + 1;
    int n = -1;
    switch (set) {
    case FieldSet::DateTime:
        n = swprintf(buffer, kTextSize, pattern, y, mo, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        break;
    case FieldSet::DateTimeMs:
        n = swprintf(buffer, kTextSize, pattern, y, mo, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms);
        break;
    case FieldSet::TimeMs:
        n = swprintf(buffer, kTextSize, pattern, t.tm_hour, t.tm_min, t.tm_sec, ms);
        break;
    case FieldSet::Time:
        n = swprintf(buffer, kTextSize, pattern, t.tm_hour, t.tm_min, t.tm_sec);
        break;
    }
    // swprintf reports text that does not fit as a negative number, not as the length needed, so
    // this one test also covers overflow.
    if (n < 0)
        return L"?";
    return std::wstring(buffer, static_cast<size_t>(n));
}

// Yields 0 to 999 for values BreakDown accepts. The remainder keeps the sign, so -1500 gives -500;
// ToMsPartString calls this without a breakdown and can show that.
int MsPart(int64_t ms) { return static_cast<int>(ms % 1000); }

// One rendering: the breakdown of value / 1000 printed with pattern, "?" when it fails.
std::wstring Render(int64_t value, bool local, const wchar_t* pattern, FieldSet set) {
    struct tm t;
    if (!BreakDown(value, local, &t))
        return L"?";
    return PrintFields(pattern, t, MsPart(value), set);
}

std::wstring WideStrftime(const std::wstring& pattern, const struct tm& t) {
    wchar_t buffer[kTextSize];
    size_t n = wcsftime(buffer, kTextSize, pattern.c_str(), &t);
    return std::wstring(buffer, n); // 0 when empty or too long
}

// Scans twice. The first pass only picks up the milliseconds, and its count is ignored because ms
// stays 0 if the scan stops early. The second decides success by its six fields. With
// "2019-05-06T07:08:09.250Z" the first pass stops at the dot, so the result is 07:08:09 with 0 ms.
template <typename Char>
bool ParseIso(const Char* text, int (*scan)(const Char*, const Char*, ...), const Char* withMs,
              const Char* withoutMs, CTimestamp* out) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    scan(text, withMs, &y, &mo, &d, &h, &mi, &s, &ms);
    int y2, mo2, d2, h2, mi2, s2;
    if (scan(text, withoutMs, &y2, &mo2, &d2, &h2, &mi2, &s2) != 6)
        return false;
    // Reached only with all six fields read, which keeps the target unchanged on failure. Ranges
    // are not checked: 2019-02-30 is normalised to 2 March.
    out->SetUtc(static_cast<int16_t>(y2), static_cast<int16_t>(mo2), static_cast<int16_t>(d2),
                static_cast<int16_t>(h2), static_cast<int16_t>(mi2), static_cast<int16_t>(s2),
                static_cast<int16_t>(ms));
    return true;
}

// Leaves tm_isdst at 0, which suits timegm; SetLocal must override it before mktime.
struct tm FieldsToTm(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute, int16_t second) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

} // namespace

CTimestamp CTimestamp::Now() { return CTimestamp(static_cast<int64_t>(time(nullptr)) * 1000); }

int64_t CTimestamp::CurrentMs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

CTimestamp CTimestamp::OpenEnd() {
    CTimestamp t;
    // The count depends on the zone: 1893456000000 under UTC, 3600000 less in a zone one hour
    // ahead.
    t.SetLocal(2030, 1, 1, 0, 0, 0, 0);
    return t;
}

void CTimestamp::FromFileTime(int64_t fileTime) {
    // Computed without overflow: the difference of two int64 values may not fit in int64.
    __int128 diff = static_cast<__int128>(fileTime) - kFileTimeEpochOffset;
    __int128 ms = diff / 10000; // truncates toward zero
    // Only the upper side needs a cap. The smallest int64 input gives about -9.3e14 ms, which
    // fits.
    ms_ = ms > kMaxFileTimeMs ? kMaxFileTimeMs : static_cast<int64_t>(ms);
}

double CTimestamp::ToVariantDate() const {
    // Besides giving the 0.0 result, this bounds ms_ from below, so the negation in the next step
    // cannot overflow.
    if (ms_ < -kFileTimeEpochOffsetMs)
        return 0.0;
    // Plain division would round negative values toward zero and put them in the wrong second or
    // day. For -1500 ms this gives -2 s, the next line day -1, and the time of day becomes 86398 /
    // 86400.
    int64_t seconds = ms_ >= 0 ? ms_ / 1000 : -((-ms_ + 999) / 1000); // floor
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    double timeOfDay = static_cast<double>(seconds - days * 86400) / 86400.0;
    // The epoch gives 25569.0. For 1899-12-29 06:00, days is -25570, so oleDays is -1 with a
    // fraction of 0.25, and the result is -1.25.
    double oleDays = static_cast<double>(days + 25569); // 1899-12-30 is day 0
    // Before day 0 the integer part counts back while the fraction still runs forward.
    return oleDays >= 0 ? oleDays + timeOfDay : oleDays - timeOfDay;
}

void CTimestamp::FromNtpTime(uint32_t seconds, uint32_t fraction) {
    // The fraction is widened before multiplying, since the product needs more than 32 bits. Half
    // a second, 2147483648, gives 500; the largest fraction gives exactly 1000 and so carries into
    // the next second.
    ms_ = static_cast<int64_t>(static_cast<uint64_t>(fraction) * 1000 / 4294967295u) +
          static_cast<int64_t>(seconds) * 1000 - kNtpEpochOffsetMs;
}

void CTimestamp::SetUtc(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute,
                        int16_t second, int16_t ms) {
    struct tm t = FieldsToTm(year, month, day, hour, minute, second);
    // ms is added after the calendar step, so it may exceed 999 or be negative and simply shifts
    // the result.
    ms_ = static_cast<int64_t>(timegm(&t)) * 1000 + ms;
}

void CTimestamp::SetLocal(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute,
                          int16_t second, int16_t ms) {
    tzset();
    struct tm t = FieldsToTm(year, month, day, hour, minute, second);
    // -1 lets mktime decide whether daylight saving applies. The 0 from FieldsToTm would claim
    // standard time and shift summer times.
    t.tm_isdst = -1;
    ms_ = static_cast<int64_t>(mktime(&t)) * 1000 + ms;
}

// Shared by both getters; the outputs are assigned only after the breakdown succeeded.
static bool Fields(int64_t value, bool local, int& year, int& month, int& day, int& hour, int& minute,
                   int& second, int& ms) {
    struct tm t;
    if (!BreakDown(value, local, &t))
        return false;
    year = t.tm_year + 1900;
    month = t.tm_mon + 1;
    day = t.tm_mday;
    hour = t.tm_hour;
    minute = t.tm_min;
    second = t.tm_sec;
    ms = MsPart(value);
    return true;
}

bool CTimestamp::GetLocalFields(int& year, int& month, int& day, int& hour, int& minute, int& second,
                                int& ms) const {
    return Fields(ms_, true, year, month, day, hour, minute, second, ms);
}

bool CTimestamp::GetUtcFields(int& year, int& month, int& day, int& hour, int& minute, int& second,
                              int& ms) const {
    return Fields(ms_, false, year, month, day, hour, minute, second, ms);
}

std::wstring CTimestamp::ToIsoString() const {
    return Render(ms_, false, L"%.4d-%.2d-%.2dT%.2d:%.2d:%.2dZ", FieldSet::DateTime);
}

std::wstring CTimestamp::ToIsoStringMs() const {
    return Render(ms_, false, L"%.4d-%.2d-%.2dT%.2d:%.2d:%.2d:%.3dZ", FieldSet::DateTimeMs);
}

std::wstring CTimestamp::ToLocalIsoString() const {
    return Render(ms_, true, L"%.4d-%.2d-%.2dT%.2d:%.2d:%.2dZ", FieldSet::DateTime);
}

std::wstring CTimestamp::ToLocalIsoStringMs() const {
    return Render(ms_, true, L"%.4d-%.2d-%.2dT%.2d:%.2d:%.2d:%.3dZ", FieldSet::DateTimeMs);
}

std::wstring CTimestamp::ToFileNameString() const {
    // Uses '_' and '.' between the time fields because ':' is among the characters
    // SanitizeFileName replaces.
    return Render(ms_, true, L"%.4d-%.2d-%.2dT%.2d_%.2d.%.2d.%.3d", FieldSet::DateTimeMs);
}

std::string CTimestamp::ToCompactIsoString() const {
    struct tm t;
    if (!BreakDown(ms_, false, &t))
        return "?";
    char buffer[kTextSize];
    int n = snprintf(buffer, kTextSize, "%.4d%.2d%.2dT%.2d%.2d%.2d.%dZ", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, MsPart(ms_));
    // snprintf returns the length the full text would need, so cut text shows as n >= kTextSize,
    // unlike with swprintf in PrintFields.
    if (n < 0 || n >= kTextSize)
        return "?";
    return std::string(buffer, static_cast<size_t>(n));
}

std::wstring CTimestamp::ToLocalTimeString() const {
    return Render(ms_, true, L"%d:%.2d:%.2d.%.3d", FieldSet::TimeMs);
}

std::wstring CTimestamp::ToLocalHmsString() const {
    return Render(ms_, true, L"%d:%.2d:%.2d", FieldSet::Time);
}

std::wstring CTimestamp::ToLocalDateString() const {
    struct tm t;
    if (!BreakDown(ms_, true, &t))
        return L"?";
    const std::wstring key = L"[dateformat]";
    std::wstring pattern = utils::localization::Translate(key);
    // Translate returns the key itself both without a translator and for a text it passes through,
    // so one comparison covers both cases.
    if (pattern == key)
        pattern = L"%x";
    if (pattern.empty())
        return {};
    return WideStrftime(pattern, t);
}

std::wstring CTimestamp::ToLocalString() const {
    struct tm t;
    // Checked here although ToLocalDateString checks again: t is needed for the time part, and a
    // refused value must give a lone "?" with no time appended.
    if (!BreakDown(ms_, true, &t))
        return L"?";
    return ToLocalDateString() + PrintFields(L" %d:%.2d:%.2d.%.3d", t, MsPart(ms_), FieldSet::TimeMs);
}

std::wstring CTimestamp::ToLocalStringFixed() const {
    struct tm t;
    if (!BreakDown(ms_, true, &t))
        return {};
    // "%-m"/"%-d": month and day without leading zeros.
    return WideStrftime(L"%Y/%-m/%-d", t) +
           PrintFields(L" %d:%.2d:%.2d.%.3d", t, MsPart(ms_), FieldSet::TimeMs);
}

std::wstring CTimestamp::Format(const std::wstring& pattern) const {
    struct tm t;
    if (!BreakDown(ms_, true, &t))
        return L"?";
    std::string narrow;
    narrow.reserve(pattern.size());
    for (wchar_t c : pattern)
        narrow.push_back(static_cast<char>(c)); // patterns are ASCII
    char buffer[kTextSize];
    // strftime returns 0 when the result does not fit, leaving the buffer unspecified; the loop
    // then copies nothing. Each byte is widened through unsigned char so that values above 127 do
    // not turn negative.
    size_t n = strftime(buffer, kTextSize, narrow.c_str(), &t);
    std::wstring wide;
    for (size_t i = 0; i < n; ++i)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(buffer[i])));
    return wide;
}

// Needs no calendar breakdown, so negative values work too, and FromMsString reads the text back.
std::wstring CTimestamp::ToMsString() const { return std::to_wstring(ms_); }

std::wstring CTimestamp::ToMsPartString() const { return std::to_wstring(MsPart(ms_)); }

bool CTimestamp::FromIsoString(const std::wstring& text) {
    return ParseIso<wchar_t>(text.c_str(), &swscanf, L"%d-%d-%dT%d:%d:%d:%dZ", L"%d-%d-%dT%d:%d:%d", this);
}

bool CTimestamp::FromIsoString(const std::string& text) {
    return ParseIso<char>(text.c_str(), &sscanf, "%d-%d-%dT%d:%d:%d:%dZ", "%d-%d-%dT%d:%d:%d", this);
}

namespace {

template <typename Char, typename Parse> bool ParseMs(const Char* text, Parse parse, int64_t* out) {
    Char* end = nullptr;
    // The parse functions set errno on overflow but never clear it, so an old ERANGE would reject
    // a good number. end == text means no digits were found. Text after the number is accepted:
    // "12abc" gives 12.
    errno = 0;
    long long value = parse(text, &end, 10);
    if (end == text || errno == ERANGE)
        return false;
    *out = static_cast<int64_t>(value);
    return true;
}

} // namespace

bool CTimestamp::FromMsString(const std::wstring& text) {
    // ms_ is passed directly, relying on ParseMs to write only on success.
    return ParseMs<wchar_t>(text.c_str(), &wcstoll, &ms_);
}

bool CTimestamp::FromMsString(const std::string& text) { return ParseMs<char>(text.c_str(), &strtoll, &ms_); }
