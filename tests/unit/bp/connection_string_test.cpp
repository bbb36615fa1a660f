// The connection string's reader: the basic cases, the segment and
// equals-sign rules, and the 260-character bound of the value buffers
// (a longer value is never cut).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "api/ConnectionString.h"

namespace bp {
namespace {

// The value of a key, "<absent>" or "<too long>"; the buffer is exactly
// kConnValueBuffer bytes on the heap (a write past it shows under ASan).
std::string Value(const char* str, const char* key) {
    auto value = std::make_unique<char[]>(kConnValueBuffer);
    std::memset(value.get(), 'x', kConnValueBuffer);
    switch (FindConnValue(str, key, value.get())) {
        case ConnValue::kFound: return value.get();
        case ConnValue::kAbsent: EXPECT_EQ(value[0], '\0'); return "<absent>";
        case ConnValue::kTooLong: EXPECT_EQ(value[0], '\0'); return "<too long>";
    }
    return "?";
}

TEST(ConnectionString, KeysValuesAndFirstMatch) {
    EXPECT_EQ(Value("A=1;CONT=abc", "CONT"), "abc");
    EXPECT_EQ(Value("A=1;CONT=abc", "A"), "1");
    EXPECT_EQ(Value("A=1;CONT=abc", "cont"), "<absent>");  // case matters
    EXPECT_EQ(Value("A=1;A=2", "A"), "1");                  // the first match
    EXPECT_EQ(Value("X=a=b", "X"), "a=b");                  // the first "=" splits
    EXPECT_EQ(Value("CONT;A=1", "CONT"), "<absent>");       // no "=": never matches
    EXPECT_EQ(Value("CONT", "CONT"), "<absent>");
}

TEST(ConnectionString, SegmentsAndKeys) {
    EXPECT_EQ(Value("UPIN=1234;SOPIN=5678;CONT=Default10", "UPIN"), "1234");
    EXPECT_EQ(Value("UPIN=1234;SOPIN=5678;CONT=Default10", "SOPIN"), "5678");
    EXPECT_EQ(Value("UPIN=1234;SOPIN=5678;CONT=Default10", "CONT"), "Default10");
    EXPECT_EQ(Value("SOPIN=5678", "PIN"), "<absent>");   // the whole key, not a tail
    EXPECT_EQ(Value("UPINX=1", "UPIN"), "<absent>");     // nor a head
    EXPECT_EQ(Value(" UPIN=1", "UPIN"), "<absent>");     // no trimming
    EXPECT_EQ(Value("UPIN =1", "UPIN"), "<absent>");
    EXPECT_EQ(Value("UPIN= 1 ", "UPIN"), " 1 ");
    EXPECT_EQ(Value("UPIN=", "UPIN"), "");               // an empty value is a value
    EXPECT_EQ(Value("UPIN=;CONT=c", "UPIN"), "");
    EXPECT_EQ(Value(";;CONT=c;", "CONT"), "c");          // empty segments
    EXPECT_EQ(Value("CONT=c;", "CONT"), "c");
    EXPECT_EQ(Value("=v", ""), "v");                     // the empty key
    EXPECT_EQ(Value("A=1;=v", ""), "v");
    EXPECT_EQ(Value("A=1;B=2", "A=1"), "<absent>");
    EXPECT_EQ(Value("Default10", "CONT"), "<absent>");
}

TEST(ConnectionString, NullAndEmpty) {
    EXPECT_EQ(Value(nullptr, "CONT"), "<absent>");
    EXPECT_EQ(Value("", "CONT"), "<absent>");
    EXPECT_EQ(Value("CONT=c", nullptr), "<absent>");
    EXPECT_EQ(FindConnValue("CONT=c", "CONT", nullptr), ConnValue::kAbsent);
}

TEST(ConnectionString, ValuesOf260And261Characters) {
    const std::string v260(260, 'v');
    const std::string v261(261, 'v');
    EXPECT_EQ(Value(("CONT=" + v260).c_str(), "CONT"), v260);
    EXPECT_EQ(Value(("A=1;CONT=" + v260 + ";B=2").c_str(), "CONT"), v260);
    EXPECT_EQ(Value(("CONT=" + v261).c_str(), "CONT"), "<too long>");
    EXPECT_EQ(Value(("CONT=" + v261 + ";B=2").c_str(), "CONT"), "<too long>");
    // Only the matching segment's value counts: a long value elsewhere does not.
    EXPECT_EQ(Value(("A=" + v261 + ";CONT=c").c_str(), "CONT"), "c");
    // The first match decides, even when a later one would fit.
    EXPECT_EQ(Value(("CONT=" + v261 + ";CONT=c").c_str(), "CONT"), "<too long>");
    // Long keys and strings are fine; the bound is the value's.
    const std::string key(1000, 'k');
    EXPECT_EQ(Value((key + "=x").c_str(), key.c_str()), "x");
}

TEST(ConnectionString, ParseStrIsTrueOnlyForAFittingValue) {
    char value[kConnValueBuffer];
    EXPECT_TRUE(ParseSTR("A=1;CONT=abc", "CONT", value));
    EXPECT_STREQ(value, "abc");
    EXPECT_FALSE(ParseSTR("A=1", "CONT", value));
    EXPECT_STREQ(value, "");
    EXPECT_FALSE(ParseSTR(nullptr, "CONT", value));
    EXPECT_FALSE(ParseSTR("", "CONT", value));
    EXPECT_FALSE(ParseSTR(("CONT=" + std::string(261, 'v')).c_str(), "CONT", value));
    EXPECT_STREQ(value, "");
    EXPECT_TRUE(ParseSTR(("CONT=" + std::string(260, 'v')).c_str(), "CONT", value));
    EXPECT_EQ(std::strlen(value), 260u);
}

}  // namespace
}  // namespace bp
