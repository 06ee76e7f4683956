#pragma once

#include <concepts>
#include <cstdint>
#include <string>

// A point in time: a signed 64-bit count of milliseconds since 1970-01-01 00:00:00.000 UTC.
//
// The one time value of the engine: index entries, frames, timeline positions, export ranges and
// audio packets all carry their times as CTimestamp. A plain 8-byte value, copied freely.
//
// Local-time operations (SetLocal, GetLocalFields, every "Local" rendering, Format) follow the
// process's current time-zone setting; each of them has the C run-time re-read it (tzset) first,
// so a change of TZ takes effect with the next local conversion.
//
// Renderings never fail loudly: a value the calendar breakdown refuses (any negative value, or
// one beyond the C run-time's range) renders as "?" (ToLocalStringFixed: empty text), and the
// field getters then write nothing.
//
// The open end of a camera database (the display end of its last frame) is the local time
// 2030-01-01 00:00:00.000: CTimestamp().SetLocal(2030, 1, 1, 0, 0, 0, 0), see OpenEnd(). It is an
// ordinary value; nothing compares against it specially.
class CTimestamp {
public:
    // 100-ns units between 1601-01-01 and 1970-01-01 (FILETIME epoch offset).
    static constexpr int64_t kFileTimeEpochOffset = 116444736000000000LL;
    // Milliseconds between 1601-01-01 and 1970-01-01.
    static constexpr int64_t kFileTimeEpochOffsetMs = 11644473600000LL;
    // Milliseconds between 1900-01-01 (NTP epoch) and 1970-01-01.
    static constexpr int64_t kNtpEpochOffsetMs = 2208988800000LL;
    // FromFileTime never yields more than this (2^44 ms, in the year 2527).
    static constexpr int64_t kMaxFileTimeMs = 17592186044416LL;

    // A time read from a file (an index entry's start or end, a recorded sequence's): saturated
    // into [-kMaxFileTimeMs, kMaxFileTimeMs] (the years 1413 to 2527) as it is decoded, by every
    // reader of file times. No real recording lies outside, and inside the range every sum and
    // difference of times, a span times a picture count, and ToFileTime fit in 64 bits: no
    // arithmetic on times that came from a file can overflow, however hostile the file.
    static constexpr int64_t FileTimeMs(int64_t ms) {
        return ms > kMaxFileTimeMs ? kMaxFileTimeMs : ms < -kMaxFileTimeMs ? -kMaxFileTimeMs : ms;
    }

    constexpr CTimestamp() = default; // the epoch, value 0
    constexpr explicit CTimestamp(int64_t ms) : ms_(ms) {}
    constexpr CTimestamp(int32_t high, uint32_t low)
        : ms_(static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low)) {}

    constexpr int64_t GetMs() const { return ms_; }
    constexpr int32_t GetHigh() const { return static_cast<int32_t>(ms_ >> 32); } // keeps the sign
    constexpr uint32_t GetLow() const { return static_cast<uint32_t>(ms_ & 0xFFFFFFFFu); }
    constexpr int GetHours() const { return static_cast<int>(ms_ / 3600000); } // truncating
    constexpr void SetHours(int h) { ms_ = static_cast<int64_t>(h) * 3600000; }

    // Assignment, += and -= take any integer count of milliseconds (an int is sign-extended).
    template <std::integral T> constexpr CTimestamp& operator=(T ms) {
        ms_ = static_cast<int64_t>(ms);
        return *this;
    }
    template <std::integral T> constexpr CTimestamp& operator+=(T ms) {
        ms_ += static_cast<int64_t>(ms);
        return *this;
    }
    template <std::integral T> constexpr CTimestamp& operator-=(T ms) {
        ms_ -= static_cast<int64_t>(ms);
        return *this;
    }
    // Conveniences: a time moved by a number of milliseconds, and the signed difference in ms.
    constexpr CTimestamp operator+(int64_t ms) const { return CTimestamp(ms_ + ms); }
    constexpr CTimestamp operator-(int64_t ms) const { return CTimestamp(ms_ - ms); }
    constexpr int64_t operator-(const CTimestamp& other) const { return ms_ - other.ms_; }
    constexpr int64_t AbsDiff(const CTimestamp& other) const {
        return ms_ >= other.ms_ ? ms_ - other.ms_ : other.ms_ - ms_;
    }

    constexpr bool operator<(const CTimestamp& o) const { return ms_ < o.ms_; }
    constexpr bool operator>(const CTimestamp& o) const { return ms_ > o.ms_; }
    constexpr bool operator<=(const CTimestamp& o) const { return ms_ <= o.ms_; }
    constexpr bool operator>=(const CTimestamp& o) const { return ms_ >= o.ms_; }
    constexpr bool operator==(const CTimestamp& o) const { return ms_ == o.ms_; }
    constexpr bool operator!=(const CTimestamp& o) const { return ms_ != o.ms_; }
    // Against an integer count of milliseconds (signed comparison).
    template <std::integral T> constexpr bool operator<(T ms) const { return ms_ < static_cast<int64_t>(ms); }
    template <std::integral T> constexpr bool operator>(T ms) const { return ms_ > static_cast<int64_t>(ms); }

    // The C run-time clock in whole seconds x 1000: the millisecond part is always 0.
    [[nodiscard]] static CTimestamp Now();
    // The system clock with millisecond precision (returned, not stored).
    [[nodiscard]] static int64_t CurrentMs();
    // The open end: local 2030-01-01 00:00:00.000 in the current time zone.
    [[nodiscard]] static CTimestamp OpenEnd();

    // FILETIME: 100-ns units since 1601-01-01 UTC.
    int64_t ToFileTime() const { return ms_ * 10000 + kFileTimeEpochOffset; }
    // value = (ft - offset) / 10000 truncating toward zero, capped at kMaxFileTimeMs.
    void FromFileTime(int64_t fileTime);
    // OLE automation DATE (days since 1899-12-30, time of day as fraction) of the UTC time in whole
    // seconds (the milliseconds are dropped, as the platform's conversion does); 0.0 for a time
    // before 1601-01-01, which has no FILETIME.
    double ToVariantDate() const;
    // value = fraction x 1000 / 4294967295 + seconds x 1000 - kNtpEpochOffsetMs.
    void FromNtpTime(uint32_t seconds, uint32_t fraction);

    // Fields read as UTC (no daylight saving) / as local time (daylight saving decided by the run
    // time); out-of-range fields are normalised as mktime does (second 75 carries into the next
    // minute). value = whole seconds x 1000 + ms.
    void SetUtc(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute, int16_t second,
                int16_t ms);
    void SetLocal(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute, int16_t second,
                  int16_t ms);
    // Calendar fields (4-digit year, month 1-12, day, hour, minute, second, ms = value % 1000).
    // Returns false and writes nothing when the breakdown fails.
    bool GetLocalFields(int& year, int& month, int& day, int& hour, int& minute, int& second, int& ms) const;
    bool GetUtcFields(int& year, int& month, int& day, int& hour, int& minute, int& second, int& ms) const;

    // Renderings; fallback "?" unless noted.
    std::wstring ToIsoString() const;        // UTC   "2019-05-06T07:08:09Z"
    std::wstring ToIsoStringMs() const;      // UTC   "2019-05-06T07:08:09:250Z"
    std::wstring ToLocalIsoString() const;   // local "2019-05-06T09:08:09Z" (still ends in Z)
    std::wstring ToLocalIsoStringMs() const; // local "2019-05-06T09:08:09:250Z"
    std::wstring ToFileNameString() const;   // local "2019-05-06T09_08.09.250"
    std::string ToCompactIsoString() const;  // UTC   "20190506T070809.250Z" (ms not padded: .5Z)
    std::wstring ToLocalTimeString() const;  // local "9:08:09.250"
    std::wstring ToLocalHmsString() const;   // local "9:08:09"
    // Local date through wcsftime with the translation of "[dateformat]"; "%x" when the
    // translator returns the key unchanged (or none is installed); an empty translation gives "".
    std::wstring ToLocalDateString() const;
    std::wstring ToLocalString() const;      // ToLocalDateString() + " 9:08:09.250"
    std::wstring ToLocalStringFixed() const; // local "2019/5/6 9:08:09.250"; fallback empty text
    // strftime of the local fields with an ASCII pattern (result at most 127 bytes, else empty).
    std::wstring Format(const std::wstring& pattern) const;
    std::wstring ToMsString() const;     // the value as a signed decimal number
    std::wstring ToMsPartString() const; // value % 1000 as "%d"

    // "Y-M-DTh:m:s" with optional ":ms" and "Z", always read as UTC. The value is unchanged (and
    // false returned) when the text does not hold all six fields. A dot before the milliseconds
    // yields 0 ms.
    bool FromIsoString(const std::wstring& text);
    bool FromIsoString(const std::string& text);
    // A signed decimal 64-bit number (leading blanks allowed); unchanged (false) when the text
    // holds no number or one out of range.
    bool FromMsString(const std::wstring& text);
    bool FromMsString(const std::string& text);

private:
    int64_t ms_ = 0;
};
