/*
 * Checks the conversions between UTF-8 and wide text, the helpers that split and clean names, and
 * the file helpers. A conversion that meets invalid input returns an empty text instead of a
 * partial one, so callers cannot tell that from empty input by the result alone.
 */
#include "engine/util/text_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "tests/support/test_support.h"

namespace {

TEST(Utf8, RoundTripsAndRefusesInvalidInput) {
    const std::wstring text = L"Kamera Ä€ \u4e2d \U0001F600 end";
    const std::string utf8 = Utf8FromWide(text);
    // Covers sequences of two, three and four bytes: U+00C4 becomes C3 84, U+20AC becomes E2 82
    // AC.
    EXPECT_EQ(utf8, "Kamera \xC3\x84\xE2\x82\xAC \xE4\xB8\xAD \xF0\x9F\x98\x80 end");
    EXPECT_EQ(WideFromUtf8(utf8), text);
    EXPECT_EQ(Utf8FromWide(L""), "");
    // No Unicode scalar value: refused as a whole.
    EXPECT_EQ(Utf8FromWide(std::wstring(L"a") + static_cast<wchar_t>(0xD800)), "");
    // wchar_t has 32 bits here, so it can hold this value, one past the last code point.
    EXPECT_EQ(Utf8FromWide(std::wstring(L"a") + static_cast<wchar_t>(0x110000)), "");
    const char* invalid[] = {
        "\xC0\xAF",         // overlong '/'
        "\xE0\x80\xAF",     // overlong
        "\xED\xA0\x80",     // surrogate
        "\xF4\x90\x80\x80", // beyond U+10FFFF
        "abc\xE2\x82",      // cut sequence
        "\x80",             // lone continuation byte
        "\xFF",
    };
    for (const char* s : invalid)
        EXPECT_EQ(WideFromUtf8(s), L"") << s;
}

TEST(TextHelpers, SeparatorsAndSlashes) {
    // Both helpers cut at the first separator, so "a:b:c" gives "a" and "b:c". Without a separator
    // both return the whole text.
    EXPECT_EQ(TextBefore(std::wstring(L"secret:128"), std::wstring(L":")), L"secret");
    EXPECT_EQ(TextAfter(std::wstring(L"secret:128"), L':'), L"128");
    EXPECT_EQ(TextBefore(std::wstring(L"a:b:c"), std::wstring(L":")), L"a");
    EXPECT_EQ(TextAfter(std::wstring(L"a:b:c"), L':'), L"b:c");
    EXPECT_EQ(TextBefore(std::wstring(L"none"), std::wstring(L":")), L"none");
    EXPECT_EQ(TextAfter(std::wstring(L"none"), L':'), L"none");
    EXPECT_EQ(TextBefore(std::string("x@y"), std::string("@")), "x");
    EXPECT_EQ(TextAfter(std::string("x@y"), '@'), "y");

    // Empty parts are kept: three commas give four parts, and an empty text gives one empty part.
    EXPECT_EQ(SplitText("a,,b,", ','), (std::vector<std::wstring>{L"a", L"", L"b", L""}));
    EXPECT_EQ(SplitText("", ','), (std::vector<std::wstring>{L""}));

    std::wstring folder, name;
    SplitAtLastSlash(L"C:\\exports\\cam1.idx", &folder, &name);
    EXPECT_EQ(folder, L"C:\\exports");
    EXPECT_EQ(name, L"cam1.idx");
    // Both kinds of slash count and the last one wins, so the earlier backslash stays in the
    // folder.
    SplitAtLastSlash(L"/data/a\\b/cam2", &folder, &name);
    EXPECT_EQ(folder, L"/data/a\\b");
    EXPECT_EQ(name, L"cam2");
    // Without a slash both outputs receive the whole text.
    SplitAtLastSlash(L"cam3", &folder, &name);
    EXPECT_EQ(folder, L"cam3");
    EXPECT_EQ(name, L"cam3");
    std::wstring path = L"/x/y";
    // The name must still come out as "y" although the folder overwrites the text it is cut from.
    SplitAtLastSlash(path, &path, &name); // the folder may be the input itself
    EXPECT_EQ(path, L"/x");
    EXPECT_EQ(name, L"y");

    std::wstring file = L"C:\\cam?1";
    SanitizeFileName(file);
    // Each forbidden character becomes its own underscore, so the colon and the backslash give
    // two.
    EXPECT_EQ(file, L"C__cam_1");
    file = L"a/b:c*d\"e<f>g|h";
    SanitizeFileName(file);
    EXPECT_EQ(file, L"a_b_c_d_e_f_g_h");

    EXPECT_EQ(IntToWide(-42), L"-42");
    EXPECT_EQ(WidenBytes("AZ"), L"AZ");
    // The byte 0xE9 is 233 unsigned, but 233 - 256 = -23 as a signed char.
    EXPECT_EQ(WidenBytes("\xE9")[0], static_cast<wchar_t>(-23)); // sign-extended
}

TEST(FileHelpers, ExistsAndTempFiles) {
    testsupport::TempDir dir;
    // A folder counts as existing too.
    EXPECT_TRUE(FileExists(WideFromUtf8(dir.path())));
    EXPECT_FALSE(FileExists(WideFromUtf8(dir.file("missing"))));
    EXPECT_FALSE(FileExists(L""));

    std::set<std::wstring> seen;
    for (int i = 0; i < 3; ++i) {
        const std::wstring path = MakeTempFilePath();
        ASSERT_FALSE(path.empty());
        // insert reports false for a path seen before, so the three paths must differ.
        EXPECT_TRUE(seen.insert(path).second);
        const std::string p = Utf8FromWide(path);
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u); // decrypted evidence stays private
        const size_t slash = p.find_last_of('/');
        EXPECT_EQ(p.substr(slash + 1, 3), "Til");
        // The helper creates the file, and removing it is left to the caller.
        unlink(p.c_str());
    }
}

TEST(FileHelpers, TempFileInAMissingFolderFailsCleanly) {
    const char* old = getenv("TMPDIR");
    // Copied before setenv, which may invalidate the text old points to; afterwards old serves
    // only as a null test.
    const std::string saved = old ? old : "";
    setenv("TMPDIR", "/nonexistent/folder", 1);
    // An unusable TMPDIR gives an empty path, not a file in some other folder.
    EXPECT_EQ(MakeTempFilePath(), L"");
    if (old) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

} // namespace
