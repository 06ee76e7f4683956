/*
 * Checks a timestamp type that holds signed 64-bit milliseconds since 1970, using GNU date as an
 * independent reference for rendering and for reading local fields. Rendering tests give the same
 * instant and zone to both sides and compare texts; setter tests go the other way, from fields to
 * milliseconds. Expected values that date cannot supply, such as fallbacks, parse results and
 * conversions to other time formats, are written out as literals. The time zone and the installed
 * translator are process-wide state, so a test sets them before it converts anything and puts them
 * back before it ends.
 */
#include "engine/util/timestamp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "engine/util/dummy_translator.h"
#include "engine/util/text_utils.h"
#include "engine/util/translator.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ScopedTimeZone;

// Brings the wide results to UTF-8, so they compare directly with the narrow text that GNU date
// prints.
std::string N(const std::wstring& w) { return Utf8FromWide(w); }

// Gives the millisecond part in three digits, so 1572136200005 yields "005". The remainder has at
// most three digits and a sign, which fits the buffer.
std::string Ms3(int64_t ms) {
    char b[8];
    snprintf(b, sizeof b, "%.3d", static_cast<int>(ms % 1000));
    return b;
}

// GNU date's rendering of whole seconds `seconds` in zone `tz` (C locale), fields split at '|'.
std::vector<std::string> GnuDate(const std::string& tz, int64_t seconds, const std::string& format) {
    // Callers ask for several fields in one format, which costs one process per instant instead of
    // one per field.
    std::string out;
    // The C locale fixes the locale-dependent %x to month/day/two-digit year, and the @ makes date
    // read the number as seconds since 1970.
    const std::string cmd = "LC_ALL=C TZ=" + testsupport::ShellQuote(tz) + " date -d @" +
                            std::to_string(seconds) + " " + testsupport::ShellQuote("+" + format);
    // A function that returns a value cannot use the ASSERT macros, so a failed command is
    // recorded here and the caller's check on the field count stops the test.
    EXPECT_EQ(testsupport::Run(cmd, &out), 0) << cmd;
    // The line end printed by date would otherwise stick to the last field.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    std::vector<std::string> fields;
    std::stringstream ss(out);
    for (std::string f; std::getline(ss, f, '|');)
        fields.push_back(f);
    return fields;
}

// The inverse of GnuDate: a local text read in the given zone becomes seconds since 1970. If date
// prints no number, stoll throws and the running test fails.
int64_t GnuDateSeconds(const std::string& tz, const std::string& localText) {
    std::string out;
    const std::string cmd = "LC_ALL=C TZ=" + testsupport::ShellQuote(tz) + " date -d " +
                            testsupport::ShellQuote(localText) + " +%s";
    EXPECT_EQ(testsupport::Run(cmd, &out), 0) << cmd;
    return std::stoll(out);
}

struct RenderRow {
    const char* tz;
    int64_t ms;
    const char* what;
};

// GoogleTest finds this overload through the row's namespace. Without it a failing row would be
// printed as raw bytes, pointer values included.
void PrintTo(const RenderRow& r, std::ostream* os) { *os << r.tz << ", " << r.what; }

class TimestampRendering : public ::testing::TestWithParam<RenderRow> {};

// Every rendering of the type, in local time and in UTC, against GNU date with the same TZ.
TEST_P(TimestampRendering, MatchesGnuDate) {
    const RenderRow row = GetParam();
    // Has to come before the first conversion and live until the last, because the local
    // renderings below depend on the current zone.
    ScopedTimeZone zone(row.tz);
    const CTimestamp t(row.ms);
    // Truncation equals rounding down here, since the rows of this suite are zero or positive.
    const int64_t s = row.ms / 1000;
    const std::string ms3 = Ms3(row.ms);

    // The position of each field in this format is its index in the checks below, so a field added
    // in the middle shifts the later ones.
    const auto local =
        GnuDate(row.tz, s,
                "%Y-%m-%dT%H:%M:%S|%Y-%m-%dT%H_%M.%S|%-H:%M:%S|%Y/%-m/%-d|%x|%H:%M|%Y|%-m|%-d|%-H|%-M|%-S");
    // Stops before a short answer could be indexed past its end.
    ASSERT_EQ(local.size(), 12u);
    // The two ISO forms with milliseconds put a colon before them, the other forms a dot. The
    // first row gives 2019-01-15T12:34:56:789Z here and 2019/1/15 12:34:56.789 from
    // ToLocalStringFixed.
    EXPECT_EQ(N(t.ToLocalIsoString()), local[0] + "Z");
    EXPECT_EQ(N(t.ToLocalIsoStringMs()), local[0] + ":" + ms3 + "Z");
    EXPECT_EQ(N(t.ToFileNameString()), local[1] + "." + ms3);
    EXPECT_EQ(N(t.ToLocalHmsString()), local[2]);
    EXPECT_EQ(N(t.ToLocalTimeString()), local[2] + "." + ms3);
    EXPECT_EQ(N(t.ToLocalStringFixed()), local[3] + " " + local[2] + "." + ms3);
    // Equals date's %x as long as no translator supplies another date format.
    EXPECT_EQ(N(t.ToLocalDateString()), local[4]);
    EXPECT_EQ(N(t.ToLocalString()), local[4] + " " + local[2] + "." + ms3);
    EXPECT_EQ(N(t.Format(L"%H:%M")), local[5]);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    ASSERT_TRUE(t.GetLocalFields(y, mo, d, h, mi, sec, ms));
    EXPECT_EQ(std::to_string(y) + "|" + std::to_string(mo) + "|" + std::to_string(d) + "|" +
                  std::to_string(h) + "|" + std::to_string(mi) + "|" + std::to_string(sec),
              local[6] + "|" + local[7] + "|" + local[8] + "|" + local[9] + "|" + local[10] + "|" +
                  local[11]);
    EXPECT_EQ(ms, row.ms % 1000);

    const auto utc = GnuDate("UTC", s, "%Y-%m-%dT%H:%M:%S|%Y%m%dT%H%M%S");
    ASSERT_EQ(utc.size(), 2u);
    EXPECT_EQ(N(t.ToIsoString()), utc[0] + "Z");
    EXPECT_EQ(N(t.ToIsoStringMs()), utc[0] + ":" + ms3 + "Z");
    // The compact form writes the milliseconds without padding, so 5 ms ends in ".5Z" and Ms3
    // cannot be used.
    EXPECT_EQ(t.ToCompactIsoString(), utc[1] + "." + std::to_string(row.ms % 1000) + "Z");
}

// The rows sit on the edges of zone rules. One millisecond separates 01:59:59.999 from 03:00:00 in
// the spring rows, while the two autumn rows lie 3600000 ms apart and render the same local text.
// The New York row is 03:04:05 UTC on 1 December, still 22:04:05 on 30 November locally.
INSTANTIATE_TEST_SUITE_P(
    Zones, TimestampRendering,
    ::testing::Values(RenderRow{"Europe/Berlin", 1547552096789, "winter"},
                      RenderRow{"Europe/Berlin", 1562216767089, "summer"},
                      RenderRow{"Europe/Berlin", 1553993999999, "last ms before spring forward"},
                      RenderRow{"Europe/Berlin", 1553994000000, "first ms after spring forward"},
                      RenderRow{"Europe/Berlin", 1572136200005, "fall back, first 02:30"},
                      RenderRow{"Europe/Berlin", 1572139800005, "fall back, second 02:30"},
                      RenderRow{"America/New_York", 1606791845006, "evening of the previous local day"},
                      RenderRow{"Australia/Sydney", 1562216767089, "southern winter"},
                      RenderRow{"UTC", 0, "epoch"}, RenderRow{"Europe/Berlin", 1893452400000, "open end"}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

struct LocalRow {
    const char* tz;
    int16_t y, mo, d, h, mi, s;
    const char* text; // the same fields for GNU date
};

// SetLocal reads the fields in the current zone, deciding daylight saving itself.
TEST(TimestampSetLocal, MatchesGnuDateAcrossZones) {
    // Each local time here exists exactly once in its zone: 03:00 is the first time after the
    // Berlin gap, and in New York it lies past the repeated hour. An ambiguous time would let two
    // correct implementations disagree.
    const LocalRow rows[] = {
        {"Europe/Berlin", 2019, 1, 15, 12, 34, 56, "2019-01-15 12:34:56"},
        {"Europe/Berlin", 2019, 7, 4, 7, 6, 7, "2019-07-04 07:06:07"},
        {"Europe/Berlin", 2019, 3, 31, 3, 0, 0, "2019-03-31 03:00:00"},
        {"America/New_York", 2019, 11, 3, 3, 0, 0, "2019-11-03 03:00:00"},
        {"Europe/Berlin", 2030, 1, 1, 0, 0, 0, "2030-01-01 00:00:00"},
        {"America/New_York", 2030, 1, 1, 0, 0, 0, "2030-01-01 00:00:00"},
        {"UTC", 2030, 1, 1, 0, 0, 0, "2030-01-01 00:00:00"},
    };
    for (const LocalRow& r : rows) {
        // Declared inside the loop, so one row's zone is undone before the next is set.
        ScopedTimeZone zone(r.tz);
        CTimestamp t;
        t.SetLocal(r.y, r.mo, r.d, r.h, r.mi, r.s, 250);
        EXPECT_EQ(t.GetMs(), GnuDateSeconds(r.tz, r.text) * 1000 + 250) << r.tz << " " << r.text;
    }
}

TEST(TimestampSetLocal, OpenEndDependsOnTheZone) {
    int64_t berlin, newYork;
    {
        // The block ends this zone before the second one starts. Open end is midnight of 1 January
        // 2030 in local time, hence a different instant per zone.
        ScopedTimeZone zone("Europe/Berlin");
        berlin = CTimestamp::OpenEnd().GetMs();
        CTimestamp t;
        t.SetLocal(2030, 1, 1, 0, 0, 0, 0);
        EXPECT_EQ(t.GetMs(), berlin);
        EXPECT_EQ(N(t.ToLocalIsoStringMs()), "2030-01-01T00:00:00:000Z");
    }
    {
        ScopedTimeZone zone("America/New_York");
        newYork = CTimestamp::OpenEnd().GetMs();
    }
    EXPECT_EQ(berlin, 1893452400000);
    // Midnight comes six hours later in New York, at UTC-5, than in Berlin, at UTC+1.
    EXPECT_EQ(newYork - berlin, 6 * 3600000);
}

TEST(TimestampSetUtc, NormalisesFieldsLikeMktime) {
    ScopedTimeZone zone("Europe/Berlin"); // UTC fields ignore the zone
    CTimestamp a, b;
    // 75 seconds carry into the minute: 07:08:75 becomes 07:09:15, the fields given to b.
    a.SetUtc(2019, 5, 6, 7, 8, 75, 250);
    b.SetUtc(2019, 5, 6, 7, 9, 15, 250);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.GetMs(), GnuDateSeconds("UTC", "2019-05-06 07:09:15") * 1000 + 250);
    CTimestamp c;
    c.SetUtc(2019, 13, 1, 0, 0, 0, 0); // month 13 is January of the next year
    EXPECT_EQ(N(c.ToIsoString()), "2020-01-01T00:00:00Z");
}

// Values the calendar breakdown refuses render as the fallback and leave field outputs alone.
TEST(TimestampText, RefusedValuesGiveFallback) {
    ScopedTimeZone zone("Europe/Berlin");
    // Both -1 and -500 divide to second 0, so refusing them takes a test of the milliseconds,
    // before the division.
    for (int64_t v : {int64_t{-1}, int64_t{-500}, int64_t{-86400000}}) {
        const CTimestamp t(v);
        EXPECT_EQ(N(t.ToIsoString()), "?") << v;
        EXPECT_EQ(N(t.ToIsoStringMs()), "?");
        EXPECT_EQ(N(t.ToLocalIsoString()), "?");
        EXPECT_EQ(N(t.ToLocalIsoStringMs()), "?");
        EXPECT_EQ(N(t.ToFileNameString()), "?");
        EXPECT_EQ(t.ToCompactIsoString(), "?");
        EXPECT_EQ(N(t.ToLocalTimeString()), "?");
        EXPECT_EQ(N(t.ToLocalHmsString()), "?");
        EXPECT_EQ(N(t.ToLocalDateString()), "?");
        EXPECT_EQ(N(t.ToLocalString()), "?");
        // This form falls back to an empty text, unlike the question mark of its neighbours.
        EXPECT_EQ(N(t.ToLocalStringFixed()), "");
        EXPECT_EQ(N(t.Format(L"%Y")), "?");
        // Seven outputs preset to 7 add up to 49, which the sum below expects to find again after
        // both refused calls.
        int y = 7, mo = 7, d = 7, h = 7, mi = 7, s = 7, ms = 7;
        EXPECT_FALSE(t.GetLocalFields(y, mo, d, h, mi, s, ms));
        EXPECT_FALSE(t.GetUtcFields(y, mo, d, h, mi, s, ms));
        EXPECT_EQ(y + mo + d + h + mi + s + ms, 49);
    }
    // Plain numbers need no calendar, so negative values still print, and the millisecond part
    // keeps its sign.
    EXPECT_EQ(N(CTimestamp(-1).ToMsString()), "-1");
    EXPECT_EQ(N(CTimestamp(-1).ToMsPartString()), "-1");
}

TEST(TimestampText, MillisecondPaddingDiffersBetweenForms) {
    ScopedTimeZone zone("UTC");
    EXPECT_EQ(N(CTimestamp(0).ToIsoString()), "1970-01-01T00:00:00Z");
    EXPECT_EQ(CTimestamp(0).ToCompactIsoString(), "19700101T000000.0Z");
    const CTimestamp five(1551675967005); // 2019-03-04T05:06:07.005Z
    EXPECT_EQ(N(five.ToLocalTimeString()), "5:06:07.005");
    EXPECT_EQ(five.ToCompactIsoString(), "20190304T050607.5Z");
    EXPECT_EQ(N(five.ToMsPartString()), "5");
    EXPECT_EQ(N(five.ToMsString()), "1551675967005");
    // A pattern whose result does not fit in 127 bytes gives an empty text.
    EXPECT_EQ(N(five.Format(std::wstring(130, L'x'))).size(), 0u);
}

// Answers the date format key with a chosen pattern and hands any other key back, so the pattern
// is the one thing that varies.
class FixedDateTranslator : public utils::localization::DummyTranslator {
public:
    explicit FixedDateTranslator(std::wstring format) : format_(std::move(format)) {}
    std::wstring Translate(const std::wstring& key) const override {
        return key == L"[dateformat]" ? format_ : key;
    }

private:
    std::wstring format_;
};

TEST(TimestampText, DateFormatComesFromTheTranslator) {
    ScopedTimeZone zone("UTC");
    const CTimestamp t(1551675967089); // 2019-03-04 05:06:07.089
    // Starts from a known state, since the translator is shared by the whole process.
    utils::localization::SetTranslator(nullptr);
    EXPECT_EQ(N(t.ToLocalString()), "03/04/19 5:06:07.089"); // none installed: "%x"
    utils::localization::SetTranslator(new utils::localization::DummyTranslator);
    EXPECT_EQ(N(t.ToLocalString()), "03/04/19 5:06:07.089");
    utils::localization::SetTranslator(new FixedDateTranslator(L"%d.%m.%Y"));
    EXPECT_EQ(N(t.ToLocalDateString()), "04.03.2019");
    EXPECT_EQ(N(t.ToLocalString()), "04.03.2019 5:06:07.089");
    // An empty pattern removes the date but keeps the separating blank in the combined form.
    utils::localization::SetTranslator(new FixedDateTranslator(L""));
    EXPECT_EQ(N(t.ToLocalDateString()), "");
    EXPECT_EQ(N(t.ToLocalString()), " 5:06:07.089");
    // Later tests that render a local date expect the default format again.
    utils::localization::SetTranslator(nullptr);
}

TEST(TimestampParse, IsoTexts) {
    struct Row {
        const char* text;
        bool accepted;
        int64_t ms;
    };
    // Seconds are required, while the trailing Z and the milliseconds are optional. Berlin is at
    // UTC+2 on this date, so reading a text as local time would miss by 7200000 ms.
    const Row rows[] = {
        {"2019-05-06T07:08:09:250Z", true, 1557126489250},
        {"2019-05-06T07:08:09", true, 1557126489000},
        {"2019-05-06T07:08:09Z", true, 1557126489000},
        {"2019-05-06T07:08:09.250Z", true, 1557126489000}, // a dot is no millisecond separator
        {"2019-05-06T07:08", false, 0},
        {"", false, 0},
        {"garbage", false, 0},
    };
    ScopedTimeZone zone("Europe/Berlin"); // always read as UTC
    for (const Row& r : rows) {
        // Starting from 42 shows that a refused text leaves the old value in place, and both
        // character widths have to agree.
        CTimestamp narrow(42), wide(42);
        EXPECT_EQ(narrow.FromIsoString(std::string(r.text)), r.accepted) << r.text;
        EXPECT_EQ(wide.FromIsoString(WidenBytes(r.text)), r.accepted) << r.text;
        EXPECT_EQ(narrow.GetMs(), r.accepted ? r.ms : 42) << r.text;
        EXPECT_EQ(wide.GetMs(), narrow.GetMs()) << r.text;
    }
}

TEST(TimestampParse, MsTexts) {
    struct Row {
        const char* text;
        bool accepted;
        int64_t ms;
    };
    // Leading blanks and trailing characters are tolerated, so "  42x" gives 42. Twenty nines
    // exceed the 64-bit range and are refused instead of being clamped.
    const Row rows[] = {
        {"1557126489250", true, 1557126489250},
        {"-5", true, -5},
        {"  42x", true, 42},
        {"abc", false, 0},
        {"", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Row& r : rows) {
        CTimestamp narrow(7), wide(7);
        EXPECT_EQ(narrow.FromMsString(std::string(r.text)), r.accepted) << r.text;
        EXPECT_EQ(wide.FromMsString(WidenBytes(r.text)), r.accepted) << r.text;
        EXPECT_EQ(narrow.GetMs(), r.accepted ? r.ms : 7) << r.text;
        EXPECT_EQ(wide.GetMs(), narrow.GetMs());
    }
    // The smallest 64-bit value is valid input, so an overflow check must not mistake it for the
    // result of a failed conversion.
    EXPECT_TRUE(CTimestamp().FromMsString(std::string("-9223372036854775808")));
}

TEST(TimestampConvert, FileTime) {
    const CTimestamp t(1557126489250);
    CTimestamp back;
    back.FromFileTime(t.ToFileTime());
    EXPECT_EQ(back, t);
    // A FILETIME counts 100 ns steps from 1601, so this constant is 1970 in those steps, and 10000
    // of them make one millisecond.
    EXPECT_EQ(CTimestamp(0).ToFileTime(), 116444736000000000LL);
    // 0001-... and year 3000 FILETIMEs: beyond 2^44 ms the value is capped, earlier ones pass.
    back.FromFileTime(0x7FFFFFFFFFFFFFFFLL);
    EXPECT_EQ(back.GetMs(), 17592186044416LL);
    // One millisecond above the cap, to pin the exact limit and not just the extreme value.
    back.FromFileTime(116444736000000000LL + 17592186044417LL * 10000);
    EXPECT_EQ(back.GetMs(), 17592186044416LL);
    back.FromFileTime(116444736000000000LL - 15000); // -1.5 ms truncates toward zero
    EXPECT_EQ(back.GetMs(), -1);
    back.FromFileTime(INT64_MIN); // no overflow on the way
    // The difference does not fit in 64 bits before the division, so the expected value is
    // computed in 128 bits.
    EXPECT_EQ(back.GetMs(), (static_cast<__int128>(INT64_MIN) - 116444736000000000LL) / 10000);
}

TEST(TimestampConvert, NtpAndVariantDate) {
    CTimestamp t;
    // NTP seconds start in 1900, which puts 1970 at 2208988800. The fraction counts 1/2^32
    // seconds: 0x80000000 adds 500 ms, and the largest fraction rounds up to 1000 ms instead of
    // stopping at 999.
    t.FromNtpTime(2208988800u, 0);
    EXPECT_EQ(t.GetMs(), 0);
    t.FromNtpTime(2208988800u + 1, 0x80000000u);
    EXPECT_EQ(t.GetMs(), 1500);
    t.FromNtpTime(2208988800u, 0xFFFFFFFFu);
    EXPECT_EQ(t.GetMs(), 1000);

    // Variant dates count days from 30 December 1899. Of 43200999 ms, 43200 whole seconds remain,
    // which is half a day.
    EXPECT_DOUBLE_EQ(CTimestamp(0).ToVariantDate(), 25569.0);
    EXPECT_DOUBLE_EQ(CTimestamp(43200999).ToVariantDate(), 25569.5); // ms dropped
    // 1899-12-29 06:00 UTC is -1.25: the day counts back, the time of day forward.
    EXPECT_DOUBLE_EQ(CTimestamp((-25570LL * 86400 + 6 * 3600) * 1000).ToVariantDate(), -1.25);
}

TEST(TimestampClock, NowHasWholeSeconds) {
    const CTimestamp now = CTimestamp::Now();
    EXPECT_EQ(now.GetMs() % 1000, 0);
    // Now may lag the running clock by almost a second because its milliseconds are cut off; the
    // rest of the margin covers the time between the calls.
    EXPECT_LE(std::llabs(CTimestamp::CurrentMs() - now.GetMs()), 2000);
}

TEST(TimestampValue, RawAccessAndArithmetic) {
    // The halves are a signed high part and an unsigned low part, so all bits set read as -1.
    const CTimestamp t(-1, 0xFFFFFFFFu);
    EXPECT_EQ(t.GetMs(), -1);
    EXPECT_EQ(t.GetHigh(), -1);
    EXPECT_EQ(t.GetLow(), 0xFFFFFFFFu);
    const CTimestamp big(1, 5);
    EXPECT_EQ(big.GetMs(), (int64_t{1} << 32) + 5);
    // Hours truncate toward zero; rounding down would give -2.
    EXPECT_EQ(CTimestamp(-3600001).GetHours(), -1);
    CTimestamp h;
    h.SetHours(3);
    EXPECT_EQ(h.GetMs(), 10800000);
    CTimestamp v;
    v = -5; // an int is sign-extended
    EXPECT_EQ(v.GetMs(), -5);
    v = int64_t{1} << 40;
    v += 10;
    v -= int64_t{3};
    EXPECT_EQ(v.GetMs(), (int64_t{1} << 40) + 7);
    EXPECT_EQ(CTimestamp(10).AbsDiff(CTimestamp(3)), 7);
    EXPECT_EQ(CTimestamp(3).AbsDiff(CTimestamp(10)), 7);
    EXPECT_TRUE(CTimestamp(-1) < CTimestamp(0));
    EXPECT_TRUE(CTimestamp(-1) < 0);
    // The low 32 bits are zero on both sides, so a comparison that dropped the high half would see
    // them as equal.
    EXPECT_TRUE(CTimestamp(int64_t{1} << 33) > int64_t{1} << 32);
    EXPECT_EQ((CTimestamp(100) + 5).GetMs(), 105);
    EXPECT_EQ(CTimestamp(100) - CTimestamp(30), 70);
}

} // namespace
