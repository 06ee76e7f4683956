/*
 * Checks a store of named values that keeps texts and integers in two separate maps, so one key
 * can hold one of each. Setting a key again replaces its value, and a key missing from the map
 * asked for makes the getter return false.
 */
#include "engine/util/credentials.h"

#include <gtest/gtest.h>

namespace {

TEST(CredentialsTest, TextAndIntegerMapsAreIndependent) {
    Credentials c;
    c.SetInt(L"MotionLevel", 3);
    // Replaces the 3, so 7 is read back below.
    c.SetInt(L"MotionLevel", 7);
    int level = 0;
    ASSERT_TRUE(c.GetInt(L"MotionLevel", &level));
    EXPECT_EQ(level, 7);
    std::wstring text = L"untouched";
    EXPECT_FALSE(c.GetString(L"MotionLevel", &text));
    EXPECT_EQ(text, L"untouched");
    c.SetString(L"MotionLevel", L"high");
    ASSERT_TRUE(c.GetString(L"MotionLevel", &text));
    EXPECT_EQ(text, L"high");
    ASSERT_TRUE(c.GetInt(L"MotionLevel", &level));
    EXPECT_EQ(level, 7);
    // Keys differ by letter case.
    EXPECT_FALSE(c.GetInt(L"motionlevel", &level));
    EXPECT_FALSE(c.GetString(L"MOTIONLEVEL", &text));
}

TEST(CredentialsTest, CopyFromAndClear) {
    Credentials a;
    a.SetString(L"user", L"op");
    a.SetInt(L"IsPrebuffer", 1);
    Credentials b;
    b.SetString(L"other", L"x");
    // The copy replaces the contents instead of merging: "other" is gone afterwards.
    b.CopyFrom(a);
    std::wstring text;
    EXPECT_FALSE(b.GetString(L"other", &text));
    ASSERT_TRUE(b.GetString(L"user", &text));
    EXPECT_EQ(text, L"op");
    b.CopyFrom(b); // from itself: unchanged
    EXPECT_TRUE(b.GetString(L"user", &text));
    int v = 0;
    EXPECT_TRUE(b.GetInt(L"IsPrebuffer", &v));
    b.CopyFrom(Credentials()); // from an empty one: emptied
    EXPECT_FALSE(b.GetString(L"user", &text));
    EXPECT_FALSE(b.GetInt(L"IsPrebuffer", &v));
    // Copies are independent values.
    Credentials c = a;
    // Changing the copy must leave the text in a at "op".
    c.SetString(L"user", L"changed");
    ASSERT_TRUE(a.GetString(L"user", &text));
    EXPECT_EQ(text, L"op");
    // Both maps have to be emptied, so one key of each kind is looked up.
    a.Clear();
    EXPECT_FALSE(a.GetString(L"user", &text));
    EXPECT_FALSE(a.GetInt(L"IsPrebuffer", &v));
}

} // namespace
