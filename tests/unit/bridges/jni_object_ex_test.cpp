// CJNIObjectEx's String fields over a JNIEnv of our own that records what
// it is asked: the texts in both directions (modified UTF-8 on Linux, the
// ANSI code page on Windows, where no JVM runs), that every local reference
// and pinned string is given back, and that no call is made while an
// exception is pending. The real JVM runs the other methods (tests/java/bridges).
// In the Windows build the same JNIEnv, with its byte-array slots, also
// drives device.dll's inputKEK native, looked up by name as a JVM would.
#include "JNIObjectEx.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

struct FakeArray {
    std::vector<jbyte> bytes;
};

// One object whose String fields are the keys of `fields`; a field ID is the
// address of its name in that map.
struct Fake {
    JNINativeInterface_ table;
    JNIEnv env;
    std::map<std::string, FakeString*> fields;
    std::vector<std::unique_ptr<FakeString>> strings;
    std::vector<std::unique_ptr<FakeArray>> arrays;
    bool charsFail = false;  // GetStringChars answers null (out of memory)
    int charsReleased = 0;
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
    jbyteArray MakeArray(std::vector<jbyte> bytes) {
        arrays.push_back(std::make_unique<FakeArray>(FakeArray{std::move(bytes)}));
        return reinterpret_cast<jbyteArray>(arrays.back().get());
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
    if (f.charsFail) {
        f.pending = true;  // OutOfMemoryError
        return nullptr;
    }
    ++f.pinned;
    if (isCopy != nullptr) *isCopy = JNI_FALSE;
    return reinterpret_cast<const jchar*>(Str(s)->units.data());
}

void JNICALL ReleaseStringChars(JNIEnv*, jstring, const jchar*) {
    --g_fake->pinned;
    ++g_fake->charsReleased;
}

FakeArray* Arr(jarray a) { return reinterpret_cast<FakeArray*>(a); }

jsize JNICALL GetArrayLength(JNIEnv*, jarray a) {
    Enter();
    return static_cast<jsize>(Arr(a)->bytes.size());
}

void JNICALL GetByteArrayRegion(JNIEnv*, jbyteArray a, jsize start, jsize length, jbyte* out) {
    Enter();
    const std::vector<jbyte>& b = Arr(a)->bytes;
    ASSERT_LE(static_cast<size_t>(start) + static_cast<size_t>(length), b.size());
    std::memcpy(out, b.data() + start, static_cast<size_t>(length));
}

void JNICALL SetByteArrayRegion(JNIEnv*, jbyteArray a, jsize start, jsize length, const jbyte* in) {
    Enter();
    std::vector<jbyte>& b = Arr(a)->bytes;
    ASSERT_LE(static_cast<size_t>(start) + static_cast<size_t>(length), b.size());
    std::memcpy(b.data() + start, in, static_cast<size_t>(length));
}

jbyte* JNICALL GetByteArrayElements(JNIEnv*, jbyteArray a, jboolean* isCopy) {
    Fake& f = Enter();
    ++f.pinned;
    if (isCopy != nullptr) *isCopy = JNI_FALSE;
    return Arr(a)->bytes.data();
}

void JNICALL ReleaseByteArrayElements(JNIEnv*, jbyteArray, jbyte*, jint) { --g_fake->pinned; }

jbyteArray JNICALL NewByteArray(JNIEnv*, jsize length) {
    Fake& f = Enter();
    ++f.localRefs;
    return f.MakeArray(std::vector<jbyte>(static_cast<size_t>(length)));
}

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
    table.GetArrayLength = &::GetArrayLength;
    table.GetByteArrayRegion = &::GetByteArrayRegion;
    table.SetByteArrayRegion = &::SetByteArrayRegion;
    table.GetByteArrayElements = &::GetByteArrayElements;
    table.ReleaseByteArrayElements = &::ReleaseByteArrayElements;
    table.NewByteArray = &::NewByteArray;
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
// The ANSI code page the test's environment fixes (through the locale Wine
// reads), named in ZTKDM_TEST_ANSI_CODE_PAGE: Windows-1252, whose table puts
// é at E9 and € at 80, and UTF-8, a multi-byte code page where a character
// takes up to three bytes, so that 2 x length + 1 bytes fall short of € €.
struct AnsiRow {
    std::u16string java;
    std::string ansi;
    bool bothWays;  // false: outside the code page, the default character
};

const std::map<UINT, std::vector<AnsiRow>>& AnsiTables() {
    static const std::map<UINT, std::vector<AnsiRow>> tables = {
        {1252,
         {
             {u"\u00E9", "\xE9", true},
             {u"\u00E9\u20AC", "\xE9\x80", true},
             {u"caf\u00E9 au lait", "caf\xE9 au lait", true},
             {u"", "", true},
             {std::u16string(300, u'\u00E9'), std::string(300, '\xE9'), true},
             {u"\u4E2D", "?", false},
             {u"a\u4E2Db\u6587", "a?b?", false},
         }},
        {CP_UTF8,
         {
             {u"\u20AC\u20AC", "\xE2\x82\xAC\xE2\x82\xAC", true},
             {u"\u4E2D\u6587", "\xE4\xB8\xAD\xE6\x96\x87", true},
             {u"caf\u00E9", "caf\xC3\xA9", true},
             {u"\xD83D\xDE00", "\xF0\x9F\x98\x80", true},
             {u"", "", true},
             {std::u16string(300, u'\u20AC'), [] {
                  std::string s;
                  for (int i = 0; i < 300; ++i) s += "\xE2\x82\xAC";
                  return s;
              }(),
              true},
         }},
    };
    return tables;
}

TEST_F(StringFields, AnsiCodePage) {
    const char* named = std::getenv("ZTKDM_TEST_ANSI_CODE_PAGE");
    ASSERT_NE(nullptr, named) << "the test's environment names its ANSI code page";
    const UINT codePage = static_cast<UINT>(std::strtoul(named, nullptr, 10));
    ASSERT_EQ(codePage, GetACP()) << "the locale of the test's environment gives another code page";
    const auto table = AnsiTables().find(codePage);
    ASSERT_NE(table, AnsiTables().end()) << "no table for code page " << codePage;
    int converted = 0;
    for (const auto& row : table->second) {
        EXPECT_EQ(row.ansi, Get(row.java)) << row.ansi.size() << " bytes from Java";
        if (!row.java.empty()) ++converted;
        if (row.bothWays) {
            EXPECT_EQ(row.java, Set(row.ansi.c_str())) << row.ansi.size() << " bytes to Java";
        }
    }
    EXPECT_EQ(converted, fake.charsReleased)
        << "the characters are released after every conversion";
}

// Out of memory in GetStringChars: an empty result, nothing to release.
TEST_F(StringFields, NoCharactersGiveAnEmptyResult) {
    fake.charsFail = true;
    EXPECT_EQ("", Get(u"\u00E9t\u00E9"));
    EXPECT_EQ(0, fake.charsReleased);
    fake.pending = false;  // the VM's OutOfMemoryError, handled by the caller
}

#ifdef ZTKDM_TEST_DEVICE_DLL  // the builds that make device.dll
using InputKekNative = jbyteArray(JNICALL*)(JNIEnv*, jobject, jint, jbyteArray);

// device.dll as a Windows JVM loads it, from the path the test is given
// (a Unix path under Wine is turned into its DOS form).
HMODULE LoadDeviceDll() {
    const char* path = std::getenv("ZTKDM_DEVICE_DLL");
    if (path == nullptr) return nullptr;
    using ToDos = LPWSTR(CDECL*)(LPCSTR);
    const auto toDos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
    if (path[0] == '/' && toDos != nullptr) {
        LPWSTR dos = toDos(path);
        if (dos == nullptr) return nullptr;
        HMODULE module = LoadLibraryW(dos);
        HeapFree(GetProcessHeap(), 0, dos);
        return module;
    }
    return LoadLibraryA(path);
}

// inputKEK in the closed state (no card under Wine, no device opened): the
// four-byte RetVal of the refusal, the key array read and given back.
TEST_F(StringFields, DeviceInputKekWhileClosed) {
    ASSERT_NE(nullptr, std::getenv("ZTKDM_DEVICE_DLL")) << "the test's environment names device.dll";
    HMODULE dll = LoadDeviceDll();
    ASSERT_NE(nullptr, dll) << "LoadLibrary: " << GetLastError();
    const auto inputKek = reinterpret_cast<InputKekNative>(reinterpret_cast<void*>(
        GetProcAddress(dll, "Java_com_velora_device_kdm_local_Device_inputKEK")));
    ASSERT_NE(nullptr, inputKek);

    const std::vector<jbyte> key(16, 0x42);
    const struct {
        const char* name;
        jbyteArray key;
    } rows[] = {
        {"16-byte key", fake.MakeArray(key)},
        {"empty key", fake.MakeArray({})},
        {"null key", nullptr},
    };
    for (const auto& row : rows) {
        jbyteArray answer = inputKek(&fake.env, fake.object(), 7, row.key);
        ASSERT_NE(nullptr, answer) << row.name;
        // SDR_LIB_INVALIDARG 0x1010005, little-endian.
        EXPECT_EQ((std::vector<jbyte>{5, 0, 1, 1}), Arr(answer)->bytes) << row.name;
        EXPECT_EQ(0, fake.pinned) << row.name << ": array elements released";
        EXPECT_EQ(1, fake.localRefs) << row.name << ": only the answer is left";
        DeleteLocalRef(&fake.env, answer);
    }
    EXPECT_EQ(key, Arr(rows[0].key)->bytes) << "the caller's key is not written";
    FreeLibrary(dll);
}
#endif  // ZTKDM_TEST_DEVICE_DLL
#else
TEST_F(StringFields, ModifiedUtf8) {
    // é, €, and U+1F600 as its two surrogates of three bytes each.
    EXPECT_EQ("\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80", Get(u"\u00E9\u20AC\U0001F600"));
    EXPECT_EQ(u"h\u00E9\u20AC", Set("h\xC3\xA9\xE2\x82\xAC"));
}
#endif

}  // namespace
