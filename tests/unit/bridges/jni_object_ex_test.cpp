// CJNIObjectEx's String fields over a JNIEnv of our own that records what
// it is asked: the texts in both directions (modified UTF-8 on Linux, the
// ANSI code page on Windows, where no JVM runs), that every local reference
// and pinned string is given back, and that no call is made while an
// exception is pending. The real JVM runs the other methods (tests/java/bridges).
#include "JNIObjectEx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct FakeString {
    std::u16string units;
};

// One object whose String fields are the keys of `fields`; a field ID is the
// address of its name in that map.
struct Fake {
    JNINativeInterface_ table;
    JNIEnv env;
    std::map<std::string, FakeString*> fields;
    std::vector<std::unique_ptr<FakeString>> strings;
    int objectToken = 0;
    int classToken = 0;
    bool pending = false;
    int callsWhilePending = 0;
    int localRefs = 0;
    int pinned = 0;
    int calls = 0;

    Fake();
    jobject object() { return reinterpret_cast<jobject>(&objectToken); }
    FakeString* Make(std::u16string units) {
        strings.push_back(std::make_unique<FakeString>(FakeString{std::move(units)}));
        return strings.back().get();
    }
};

Fake* g_fake = nullptr;

Fake& Enter() {
    ++g_fake->calls;
    if (g_fake->pending) ++g_fake->callsWhilePending;
    return *g_fake;
}

FakeString* Str(jobject s) { return reinterpret_cast<FakeString*>(s); }

jclass JNICALL GetObjectClass(JNIEnv*, jobject) {
    Fake& f = Enter();
    ++f.localRefs;
    return reinterpret_cast<jclass>(&f.classToken);
}

jfieldID JNICALL GetFieldID(JNIEnv*, jclass, const char* name, const char* sig) {
    Fake& f = Enter();
    const auto it = f.fields.find(name);
    if (std::strcmp(sig, "Ljava/lang/String;") != 0 || it == f.fields.end()) {
        f.pending = true;  // NoSuchFieldError
        return nullptr;
    }
    return reinterpret_cast<jfieldID>(const_cast<std::string*>(&it->first));
}

std::string& FieldName(jfieldID id) { return *reinterpret_cast<std::string*>(id); }

jobject JNICALL GetObjectField(JNIEnv*, jobject, jfieldID id) {
    Fake& f = Enter();
    FakeString* s = f.fields.at(FieldName(id));
    if (s != nullptr) ++f.localRefs;
    return reinterpret_cast<jobject>(s);
}

void JNICALL SetObjectField(JNIEnv*, jobject, jfieldID id, jobject value) {
    Fake& f = Enter();
    f.fields.at(FieldName(id)) = Str(value);
}

void JNICALL DeleteLocalRef(JNIEnv*, jobject ref) {  // allowed while pending
    if (ref != nullptr) --g_fake->localRefs;
}

jboolean JNICALL ExceptionCheck(JNIEnv*) { return g_fake->pending ? JNI_TRUE : JNI_FALSE; }

jsize JNICALL GetStringLength(JNIEnv*, jstring s) {
    Enter();
    return static_cast<jsize>(Str(s)->units.size());
}

const jchar* JNICALL GetStringChars(JNIEnv*, jstring s, jboolean* isCopy) {
    Fake& f = Enter();
    ++f.pinned;
    if (isCopy != nullptr) *isCopy = JNI_FALSE;
    return reinterpret_cast<const jchar*>(Str(s)->units.data());
}

void JNICALL ReleaseStringChars(JNIEnv*, jstring, const jchar*) { --g_fake->pinned; }

jstring JNICALL NewString(JNIEnv*, const jchar* chars, jsize length) {
    Fake& f = Enter();
    ++f.localRefs;
    const char16_t* units = reinterpret_cast<const char16_t*>(chars);
    return reinterpret_cast<jstring>(f.Make(std::u16string(units, units + length)));
}

// Modified UTF-8: every UTF-16 unit (each half of a surrogate pair too) in
// one to three bytes, U+0000 as C0 80.
std::string ModifiedUtf8(const std::u16string& units) {
    std::string out;
    for (const char16_t u : units) {
        if (u != 0 && u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

jsize JNICALL GetStringUTFLength(JNIEnv*, jstring s) {
    Enter();
    return static_cast<jsize>(ModifiedUtf8(Str(s)->units).size());
}

void JNICALL GetStringUTFRegion(JNIEnv*, jstring s, jsize start, jsize length, char* buffer) {
    Enter();
    const std::string bytes =
        ModifiedUtf8(Str(s)->units.substr(static_cast<size_t>(start), static_cast<size_t>(length)));
    std::memcpy(buffer, bytes.c_str(), bytes.size() + 1);
}

jstring JNICALL NewStringUTF(JNIEnv*, const char* utf) {
    Fake& f = Enter();
    ++f.localRefs;
    std::u16string units;
    const auto* p = reinterpret_cast<const unsigned char*>(utf);
    while (*p != 0) {
        if (*p < 0x80) {
            units += static_cast<char16_t>(*p++);
        } else if ((*p & 0xE0) == 0xC0) {
            units += static_cast<char16_t>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else {
            units += static_cast<char16_t>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        }
    }
    return reinterpret_cast<jstring>(f.Make(units));
}

Fake::Fake() : table(), env() {
    std::memset(&table, 0, sizeof table);
    table.GetObjectClass = &::GetObjectClass;
    table.GetFieldID = &::GetFieldID;
    table.GetObjectField = &::GetObjectField;
    table.SetObjectField = &::SetObjectField;
    table.DeleteLocalRef = &::DeleteLocalRef;
    table.ExceptionCheck = &::ExceptionCheck;
    table.GetStringLength = &::GetStringLength;
    table.GetStringChars = &::GetStringChars;
    table.ReleaseStringChars = &::ReleaseStringChars;
    table.NewString = &::NewString;
    table.GetStringUTFLength = &::GetStringUTFLength;
    table.GetStringUTFRegion = &::GetStringUTFRegion;
    table.NewStringUTF = &::NewStringUTF;
    env.functions = &table;
}

class StringFields : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = &fake;
        fake.fields["text"] = nullptr;
    }
    void TearDown() override {
        EXPECT_EQ(0, fake.localRefs) << "local references left";
        EXPECT_EQ(0, fake.pinned) << "string characters not released";
        EXPECT_EQ(0, fake.callsWhilePending) << "JNI calls with an exception pending";
        g_fake = nullptr;
    }
    std::string Get(const std::u16string& text) {
        fake.fields["text"] = fake.Make(text);
        return CJNIObjectEx(&fake.env).GetStringFieldValue(fake.object(), "text");
    }
    std::u16string Set(const char* text) {
        CJNIObjectEx(&fake.env).SetStringFieldValue(fake.object(), "text", text);
        FakeString* s = fake.fields["text"];
        EXPECT_NE(nullptr, s) << "the field holds a string";
        return s != nullptr ? s->units : u"<null>";
    }
    Fake fake;
};

TEST_F(StringFields, AsciiEmptyAndNull) {
    EXPECT_EQ("-----BEGIN PRIVATE KEY-----\n", Get(u"-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_EQ("", Get(u""));
    fake.fields["text"] = nullptr;
    EXPECT_EQ("", CJNIObjectEx(&fake.env).GetStringFieldValue(fake.object(), "text"));
    EXPECT_EQ(u"abc", Set("abc"));
    EXPECT_EQ(u"", Set("")) << "an empty text is an empty Java string, not null";
}

TEST_F(StringFields, MissingFieldLeavesItsErrorAndNothingFollows) {
    CJNIObjectEx object(&fake.env);
    EXPECT_EQ("", object.GetStringFieldValue(fake.object(), "absent"));
    EXPECT_TRUE(fake.pending);
    const int calls = fake.calls;
    object.SetStringFieldValue(fake.object(), "text", "x");
    EXPECT_EQ("", object.GetStringFieldValue(fake.object(), "text"));
    EXPECT_EQ(calls, fake.calls) << "no JNI call after the failed look-up";
    EXPECT_EQ(nullptr, fake.fields["text"]);
}

TEST_F(StringFields, NullObjectMakesNoCall) {
    CJNIObjectEx object(&fake.env);
    EXPECT_EQ("", object.GetStringFieldValue(nullptr, "text"));
    object.SetStringFieldValue(nullptr, "text", "x");
    EXPECT_EQ(0, fake.calls);
}

#ifdef _WIN32
// The ANSI code page: checked where it is Windows-1252 (Wine's and Western
// Windows' default), whose table puts é at E9 and € at 80.
TEST_F(StringFields, AnsiCodePage) {
    if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page " << GetACP();
    EXPECT_EQ("\xE9\x80", Get(u"\u00E9\u20AC"));
    EXPECT_EQ("?", Get(u"\u4E2D")) << "a character outside the code page";
    EXPECT_EQ(u"\u00E9\u20AC", Set("\xE9\x80"));
}
#else
TEST_F(StringFields, ModifiedUtf8) {
    // é, €, and U+1F600 as its two surrogates of three bytes each.
    EXPECT_EQ("\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80", Get(u"\u00E9\u20AC\U0001F600"));
    EXPECT_EQ(u"h\u00E9\u20AC", Set("h\xC3\xA9\xE2\x82\xAC"));
}
#endif

}  // namespace
