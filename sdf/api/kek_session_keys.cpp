// The generate and import procedures of session keys under a KEK, the
// per-generation table that drives them, the twelve thin back-end entries
// and the four dispatching fronts.
#include "api/kek_session_keys.h"

#include <cstring>
#include <span>

#include "api/front_log.h"
#include "context/card_generation.h"
#include "api/keys.h"
#include "api/symmetric.h"
#include "backends/cipher_requests.h"
#include "backends/key_commands.h"
#include "runtime/padding.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

// Generates a session key wrapped under a stored KEK, or unwraps and loads one, with two
// procedures shared by three card generations. A front calls Dispatch, which hands it the back-end
// table of the session's card; the chosen entry then calls Generate or Import with its
// KekGeneration row and its Form. Generate draws random bytes, loads them, then pads and wraps
// them; Import unwraps, unpads and loads last. Both go through RunUnderKek for the KEK and keep
// clear key bytes in SecretBuffers. The caller's outputs are written only after the last step that
// can fail.
constexpr uint32_t kMaxKeyBits = 256;
// The largest padded key is 32 key bytes plus a full 16-byte block, 48 in all. Import decrypts up
// to kMaxWrappedKey bytes into a buffer of this size, so this value must not drop below that one.
constexpr uint32_t kWorkBytes = 64;  // padded or unwrapped key

// What differs between the card generations beyond their descriptor (whose
// random, cipher, put-key and delete back-ends these procedures use).
struct KekGeneration {
    // Consulted for Form::Plain only; the _Ex forms do not look at it.
    std::span<const uint32_t> plainAlgorithms;  // identifiers the plain forms accept
    // A cipher with 8-byte blocks has to be listed here, since PaddingBlock answers 16 for
    // whatever it does not find.
    std::span<const uint32_t> eightByteBlocks;  // identifiers padded to 8 bytes, others to 16
    const char* putKeyName;                     // how a failed load is logged
};

// The KekGeneration rows keep spans into these arrays, not copies, so the arrays must live as long
// as the rows; at namespace scope they do.
constexpr uint32_t kPlain15[] = {SGD_SM1_ECB, SGD_SSF33_ECB, SGD_SM4_ECB, SGD_ALG800_ECB,
                                 SGD_ALG4000_ECB};
// The identifiers of kPlain15 plus SGD_ALG2000_ECB.
constexpr uint32_t kPlain1113[] = {SGD_SM1_ECB,    SGD_SSF33_ECB,   SGD_SM4_ECB,
                                   SGD_ALG800_ECB, SGD_ALG4000_ECB, SGD_ALG2000_ECB};
// SGD_SM4_ECB, for example, is refused by the plain _22 forms, while the _Ex_22 forms leave that
// decision to Encrypt and Decrypt.
constexpr uint32_t kPlain22[] = {SGD_SM1_ECB, SGD_ALG2000_ECB};
// The CBC identifiers matter for the _Ex forms alone, which look up their block size here too; the
// plain lists hold ECB identifiers only.
constexpr uint32_t kEightByteBlocks[] = {SGD_ALG800_ECB, SGD_ALG800_CBC, SGD_ALG4000_ECB,
                                         SGD_ALG4000_CBC};

constexpr KekGeneration kGeneration15 = {kPlain15, kEightByteBlocks,
                                         "PutKey->ZTCSM_ProcessingService_KV15"};
constexpr KekGeneration kGeneration1113 = {kPlain1113, kEightByteBlocks,
                                           "PutKey->ZTCSM_ProcessingService"};
// The _22 cards pad every wrapped key to 16-byte blocks.
constexpr KekGeneration kGeneration22 = {kPlain22, {}, "PutKey->ZTCSM_ProcessingService"};

// Dereferences session and device, so ValidSession must have passed before this is called.
const CardGeneration& CardOf(const SessionContext* session) { return *session->device->generation; }

// An empty list gives false, which is how the empty span of kGeneration22 leads to 16-byte padding
// for each identifier.
bool Contains(std::span<const uint32_t> list, uint32_t algorithm) {
    for (const uint32_t a : list)
        if (a == algorithm) return true;
    return false;
}

// SGD_ALG800_ECB gives 8 with kGeneration15 and 16 with kGeneration22; SGD_SM4_ECB gives 16 with
// both. A key has to be unpadded with the block size it was padded with, so a change to the table
// affects keys wrapped earlier.
uint8_t PaddingBlock(const KekGeneration& g, uint32_t algorithm) {
    return Contains(g.eightByteBlocks, algorithm) ? 8 : 16;
}

// The plain and the _Ex forms differ in the identifiers they accept and in
// how they wrap and unwrap.
enum class Form { Plain, Ex };

// Key, padding and unwrap buffers of one call, wiped in every outcome.
struct SecretBuffers {
    // The clear session key: the random bytes in Generate, the unpadded result in Import.
    uint8_t key[kMaxSymKeyBytes] = {};
    // The padded key before encryption in Generate, the decrypted bytes before unpadding in
    // Import. It holds the clear key as well, so it is wiped like key.
    uint8_t work[kWorkBytes] = {};
    SecretBuffers() = default;
    // A copy would put key bytes in a second place, so copying is barred and each call keeps one
    // object.
    SecretBuffers(const SecretBuffers&) = delete;
    SecretBuffers& operator=(const SecretBuffers&) = delete;
    // Runs on each return after the object is declared, so the error returns in Generate and
    // Import need no wipe of their own.
    ~SecretBuffers() {
        SecureWipeObject(key);
        SecureWipeObject(work);
    }
};

// Generate and Import repeat this test after Dispatch because the back-end entries are declared in
// the header and can be called without a front.
bool ValidSession(const SessionContext* session) {
    return session != nullptr && session->device != nullptr;
}

// Argument checks shared by generate and import, before any card request.
uint32_t CheckKekAndAlgorithm(const KekGeneration& g, const char* name, Form form,
                              const SessionContext* session, uint32_t algorithm,
                              uint32_t kekIndex) {
    // The index is judged before the identifier, so a call with both wrong gets SDR_KEYNOTEXIST.
    if (kekIndex < 1 || kekIndex > kMaxKekIndex)
        return FrontFail(name, SDR_KEYNOTEXIST, "Invalid index of KEK");
    // A plain identifier must be in the generation's list and also share a bit with the device's
    // SymAlgAbility above the low byte. The mask removes that byte first: an identifier of 0x401
    // is compared as 0x400, so a match in the low 8 bits alone does not count.
    if (form == Form::Plain &&
        (!Contains(g.plainAlgorithms, algorithm) ||
         (session->device->primaryInfo.SymAlgAbility & algorithm & ~0xFFu) == 0))
        return FrontFail(name, SDR_ALGNOTSUPPORT, "Symmetric algorithm not supported");
    return SDR_OK;
}

// Encrypts (wrap) or decrypts (unwrap) n bytes under the stored KEK: a handle
// of the KEK (checked to exist), one cipher run, the handle destroyed again
// (no card request: it names a stored KEK). *outLength is n on success.
uint32_t RunUnderKek(const char* name, Form form, bool encrypt,
                     SessionContext* session, uint32_t algorithm, const uint8_t* iv,
                     uint32_t kekIndex, const uint8_t* in, uint32_t n, uint8_t* out,
                     uint32_t* outLength) {
    KeyHandle* kek = nullptr;
    uint32_t rc = GetSymmKeyHandle(session, "SDF_GetSymmKeyHandle", true, kekIndex, &kek);
    if (rc != SDR_OK) return FrontFail(name, rc, "SDF_GetSymmKeyHandle");

    const char* what;
    // Starts at 0, so a cipher run that reports success without setting a length is caught by the
    // comparison with n below, unless n is 0.
    uint32_t produced = 0;
    // The _Ex form hands the KEK handle and the caller's IV to the general cipher calls. The plain
    // form calls the generation's request builder directly, with the key id, key and length read
    // from the handle.
    if (form == Form::Ex) {
        what = encrypt ? "SDF_Encrypt" : "SDF_Decrypt";
        rc = encrypt ? Encrypt(session, kek, algorithm, iv, in, n, out, &produced)
                     : Decrypt(session, kek, algorithm, iv, in, n, out, &produced);
    } else {
        // The plain entries pass a null iv, so the builder gets this fixed block instead of the
        // parameter.
        static const uint8_t kNoIv[16] = {};
        const CipherBackends& cipher = CardOf(session).cipher;
        const Named<CipherRequest>& builder = encrypt ? cipher.encrypt : cipher.decrypt;
        what = builder.name;
        rc = builder.call(session, algorithm, kek->keyId, kek->key, kek->keyLength, kNoIv, in, n, out,
                     &produced, nullptr);
    }
    // Padding is done outside this function, so the cipher must return exactly as many bytes as it
    // was given. If 48 go in and 32 come back with SDR_OK, the result becomes SDR_COMMFAIL and no
    // short key is used.
    if (rc == SDR_OK && produced != n) rc = SDR_COMMFAIL;
    // Done before rc is looked at, so the KEK handle is released on success and on failure alike.
    // DestroyKey still needs the handle, hence FreeKeyHandle second, and rc keeps the result of
    // the cipher run.
    DestroyKey(session, kek, "SDF_DestroyKey");
    FreeKeyHandle(kek);
    // The log text is the name of the cipher call picked above; *outLength stays untouched on this
    // path.
    if (rc != SDR_OK) return FrontFail(name, rc, what);
    *outLength = n;
    return SDR_OK;
}

// Loads the key into a card session-key slot of the card's choosing: on a
// multi-module device in work mode module 1 chooses and every other module
// is loaded under that slot, one by one (the put-key back-end does this, and
// unloads the modules already loaded when a later one fails).
uint32_t Load(const KekGeneration& g, const char* name, SessionContext* session,
              const uint8_t* key, uint32_t keyLength, KeyHandle** loaded) {
    // The final 0 requests no particular slot, in contrast to LoadKek in kek.cpp, which passes the
    // KEK index to PutKey there.
    const uint32_t rc = CardOf(session).keys.putKey.call(session, key, keyLength, loaded, 0);
    // Only the log text depends on the code: SDR_UNKNOWERR is logged as a memory failure, other
    // codes under the generation's put-key name. rc is passed on in both cases.
    if (rc != SDR_OK)
        return FrontFail(name, rc, rc == SDR_UNKNOWERR ? "malloc error" : g.putKeyName);
    return SDR_OK;
}

// Loads the key before wrapping it, so a failure in padding or encryption has to undo the load.
// For 128 key bits and 16-byte blocks, 16 random bytes are loaded, padded to 32 and returned as 32
// wrapped bytes; 256 bits give 48.
uint32_t Generate(const KekGeneration& g, const char* name, Form form, SessionContext* session,
                  uint32_t keyBits, uint32_t algorithm, const uint8_t* iv, uint32_t kekIndex,
                  uint8_t* wrapped, uint32_t* wrappedLength, KeyHandle** handle) {
    ZT_FRONT_ENTRY(name);
    if (!ValidSession(session) || wrapped == nullptr || wrappedLength == nullptr ||
        handle == nullptr)
        return FrontFail(name, SDR_LIB_INVALIDARG, "Invalid argument");
    // A key of 0 bits passes: it is loaded empty and wrapped as one block of
    // padding.
    if (keyBits > kMaxKeyBits || keyBits % 8 != 0)
        return FrontFail(name, SDR_FILESIZEERR, "Invalid in length of symmetric key");
    // Must follow the ValidSession test, because the plain form reads the device's ability bits
    // through the session.
    uint32_t rc = CheckKekAndAlgorithm(g, name, form, session, algorithm, kekIndex);
    if (rc != SDR_OK) return rc;

    // Declared before the first key byte exists, so its destructor covers each later return.
    SecretBuffers secret;
    // Exact, since keyBits is a multiple of 8 by now. The limit of 256 bits gives 32 bytes, which
    // must not exceed the size of secret.key; raising kMaxKeyBits means checking both buffers.
    const uint32_t keyLength = keyBits / 8;
    const auto& random = CardOf(session).keys.random;
    rc = random.call(session, keyLength, secret.key);
    if (rc != SDR_OK) return FrontFail(name, rc, random.name);

    KeyHandle* loaded = nullptr;
    rc = Load(g, name, session, secret.key, keyLength, &loaded);
    // No delete is needed here: the put-key back-end takes back a partial load itself.
    if (rc != SDR_OK) return rc;

    // From here on a failure deletes the loaded key and frees its handle.
    // The wrapped key goes to the caller's buffer only when all went well.
    uint8_t out[kWorkBytes] = {};
    // Goes in as the room in secret.work and comes back as the padded length. 16 key bytes become
    // 24 with 8-byte blocks and 32 with 16-byte blocks; an empty key becomes 8 or 16.
    uint32_t padded = kWorkBytes;
    uint32_t outLength = 0;
    // PadBlock signals failure by a nonzero value that is not an SDR code, so it is mapped to
    // SDR_UNKNOWERR. rc is set instead of returning at once, because the loaded key still has to
    // be deleted below.
    if (PadBlock(secret.key, keyLength, secret.work, &padded, PaddingBlock(g, algorithm)) != 0) {
        rc = FrontFail(name, SDR_UNKNOWERR, "Symmetric encryption data pad error");
    } else {
        // Encrypts into the local out, so a failed run leaves nothing in the caller's buffer.
        rc = RunUnderKek(name, form, true, session, algorithm, iv, kekIndex, secret.work,
                         padded, out, &outLength);
    }
    if (rc != SDR_OK) {
        // The delete uses the handle, so it has to come before FreeKeyHandle. Its result is not
        // stored in rc: the caller gets the failure that led here.
        CardOf(session).keys.delKey.call(session, loaded);
        FreeKeyHandle(loaded);
        return rc;
    }
    // The incoming *wrappedLength is not read as a buffer size, so the caller must provide room
    // for the whole padded key, up to 48 bytes. From here on the caller owns the loaded handle.
    std::memcpy(wrapped, out, outLength);
    *wrappedLength = outLength;
    *handle = loaded;
    ZT_FRONT_RETURN(name);
    return SDR_OK;
}

// Runs the steps of Generate in reverse and loads last, so none of its own failure paths has a
// loaded key to delete. The key reaches the card only after its padding was accepted.
uint32_t Import(const KekGeneration& g, const char* name, Form form, SessionContext* session,
                uint32_t algorithm, const uint8_t* iv, uint32_t kekIndex, const uint8_t* wrapped,
                uint32_t wrappedLength, KeyHandle** handle) {
    ZT_FRONT_ENTRY(name);
    if (!ValidSession(session) || wrapped == nullptr || handle == nullptr)
        return FrontFail(name, SDR_LIB_INVALIDARG, "Invalid argument");
    uint32_t rc = CheckKekAndAlgorithm(g, name, form, session, algorithm, kekIndex);
    if (rc != SDR_OK) return rc;
    // The unwrap buffer holds 64 bytes; no wrapped key of at most 32 key
    // bytes is longer than 48.
    if (wrappedLength > kMaxWrappedKey)
        return FrontFail(name, SDR_FILESIZEERR, "Invalid in length of wrapped key");

    SecretBuffers secret;
    uint32_t unwrapped = 0;
    // Decrypts directly into secret.work; the length check above keeps wrappedLength within its 64
    // bytes. If the run fails, whatever was written there is wiped on return.
    rc = RunUnderKek(name, form, false, session, algorithm, iv, kekIndex, wrapped,
                     wrappedLength, secret.work, &unwrapped);
    if (rc != SDR_OK) return rc;
    // A key longer than 32 bytes does not fit the output and fails here.
    uint32_t keyLength = kMaxSymKeyBytes;
    // keyLength goes in as the room in secret.key and comes back as the length of the key. 32
    // decrypted bytes that end in 16 bytes of padding leave a 16-byte key. The block size comes
    // from the same lookup as in Generate, so the caller must pass an identifier with the block
    // size used for wrapping.
    if (UnpadBlock(secret.work, unwrapped, secret.key, &keyLength, PaddingBlock(g, algorithm)) !=
        0)
        return FrontFail(name, SDR_UNKNOWERR, "Symmetric decryption data unpad error");

    KeyHandle* loaded = nullptr;
    // The length found by unpadding decides how many bytes are loaded; the caller never states the
    // key length separately.
    rc = Load(g, name, session, secret.key, keyLength, &loaded);
    if (rc != SDR_OK) return rc;
    *handle = loaded;
    ZT_FRONT_RETURN(name);
    return SDR_OK;
}

// Logs the front's entry, its back-end's failure as "front->back-end", and
// its return.
template <typename Call>
uint32_t Dispatch(const char* name, SessionContext* session, Call call) {
    ZT_FRONT_ENTRY(name);
    // Has to come before the call below, which reads the generation through session->device.
    if (!ValidSession(session)) return FrontFail(name, SDR_LIB_INVALIDARG, "Invalid argument");
    const char* backend = nullptr;
    // The callable stores the back-end's name before it runs that back-end, so backend is set by
    // the time a failure is logged.
    const uint32_t rc = call(session->device->generation->kek, &backend);
    if (rc != SDR_OK) return FrontFail(name, rc, backend);
    ZT_FRONT_RETURN(name);
    return SDR_OK;
}

}  // namespace

// The null passed for iv is never read: with Form::Plain, RunUnderKek uses its own fixed block.
uint32_t SDF_GenerateKeyWithKEK_15(SessionContext* session, uint32_t keyBits, uint32_t algorithm,
                                   uint32_t kekIndex, uint8_t* wrapped, uint32_t* wrappedLength,
                                   KeyHandle** handle) {
    return Generate(kGeneration15, "SDF_GenerateKeyWithKEK_15", Form::Plain, session, keyBits,
                    algorithm, nullptr, kekIndex, wrapped, wrappedLength, handle);
}

uint32_t SDF_GenerateKeyWithKEK_1113(SessionContext* session, uint32_t keyBits,
                                     uint32_t algorithm, uint32_t kekIndex, uint8_t* wrapped,
                                     uint32_t* wrappedLength, KeyHandle** handle) {
    return Generate(kGeneration1113, "SDF_GenerateKeyWithKEK_1113", Form::Plain, session,
                    keyBits, algorithm, nullptr, kekIndex, wrapped, wrappedLength, handle);
}

// With no 8-byte identifiers in kGeneration22, a 16-byte key comes back as 32 wrapped bytes and a
// 32-byte key as 48, whichever accepted identifier is used.
uint32_t SDF_GenerateKeyWithKEK_22(SessionContext* session, uint32_t keyBits, uint32_t algorithm,
                                   uint32_t kekIndex, uint8_t* wrapped, uint32_t* wrappedLength,
                                   KeyHandle** handle) {
    return Generate(kGeneration22, "SDF_GenerateKeyWithKEK_22", Form::Plain, session, keyBits,
                    algorithm, nullptr, kekIndex, wrapped, wrappedLength, handle);
}

// Form::Ex skips the plain identifier list, so the row supplies only the padding block size and
// the put-key log name here.
uint32_t SDF_GenerateKeyWithKEK_Ex_15(SessionContext* session, uint32_t keyBits,
                                      uint32_t algorithm, const uint8_t* iv, uint32_t kekIndex,
                                      uint8_t* wrapped, uint32_t* wrappedLength,
                                      KeyHandle** handle) {
    return Generate(kGeneration15, "SDF_GenerateKeyWithKEK_Ex_15", Form::Ex, session, keyBits,
                    algorithm, iv, kekIndex, wrapped, wrappedLength, handle);
}

// Pads exactly as the _Ex_15 entry does, since both rows share kEightByteBlocks.
uint32_t SDF_GenerateKeyWithKEK_Ex_1113(SessionContext* session, uint32_t keyBits,
                                        uint32_t algorithm, const uint8_t* iv, uint32_t kekIndex,
                                        uint8_t* wrapped, uint32_t* wrappedLength,
                                        KeyHandle** handle) {
    return Generate(kGeneration1113, "SDF_GenerateKeyWithKEK_Ex_1113", Form::Ex, session,
                    keyBits, algorithm, iv, kekIndex, wrapped, wrappedLength, handle);
}

uint32_t SDF_GenerateKeyWithKEK_Ex_22(SessionContext* session, uint32_t keyBits,
                                      uint32_t algorithm, const uint8_t* iv, uint32_t kekIndex,
                                      uint8_t* wrapped, uint32_t* wrappedLength,
                                      KeyHandle** handle) {
    return Generate(kGeneration22, "SDF_GenerateKeyWithKEK_Ex_22", Form::Ex, session, keyBits,
                    algorithm, iv, kekIndex, wrapped, wrappedLength, handle);
}

// Takes no key bits, because the key length follows from the padding.
uint32_t SDF_ImportKeyWithKEK_15(SessionContext* session, uint32_t algorithm, uint32_t kekIndex,
                                 const uint8_t* wrapped, uint32_t wrappedLength,
                                 KeyHandle** handle) {
    return Import(kGeneration15, "SDF_ImportKeyWithKEK_15", Form::Plain, session, algorithm,
                  nullptr, kekIndex, wrapped, wrappedLength, handle);
}

uint32_t SDF_ImportKeyWithKEK_1113(SessionContext* session, uint32_t algorithm,
                                   uint32_t kekIndex, const uint8_t* wrapped,
                                   uint32_t wrappedLength, KeyHandle** handle) {
    return Import(kGeneration1113, "SDF_ImportKeyWithKEK_1113", Form::Plain, session, algorithm,
                  nullptr, kekIndex, wrapped, wrappedLength, handle);
}

uint32_t SDF_ImportKeyWithKEK_22(SessionContext* session, uint32_t algorithm, uint32_t kekIndex,
                                 const uint8_t* wrapped, uint32_t wrappedLength,
                                 KeyHandle** handle) {
    return Import(kGeneration22, "SDF_ImportKeyWithKEK_22", Form::Plain, session, algorithm,
                  nullptr, kekIndex, wrapped, wrappedLength, handle);
}

uint32_t SDF_ImportKeyWithKEK_Ex_15(SessionContext* session, uint32_t algorithm,
                                    const uint8_t* iv, uint32_t kekIndex, const uint8_t* wrapped,
                                    uint32_t wrappedLength, KeyHandle** handle) {
    return Import(kGeneration15, "SDF_ImportKeyWithKEK_Ex_15", Form::Ex, session, algorithm, iv,
                  kekIndex, wrapped, wrappedLength, handle);
}

uint32_t SDF_ImportKeyWithKEK_Ex_1113(SessionContext* session, uint32_t algorithm,
                                      const uint8_t* iv, uint32_t kekIndex,
                                      const uint8_t* wrapped, uint32_t wrappedLength,
                                      KeyHandle** handle) {
    return Import(kGeneration1113, "SDF_ImportKeyWithKEK_Ex_1113", Form::Ex, session, algorithm,
                  iv, kekIndex, wrapped, wrappedLength, handle);
}

// Unpads in 16-byte blocks for each identifier, so a key wrapped with SGD_ALG800_CBC by the _15 or
// _1113 entries, which pad to 8, does not follow the same layout.
uint32_t SDF_ImportKeyWithKEK_Ex_22(SessionContext* session, uint32_t algorithm,
                                    const uint8_t* iv, uint32_t kekIndex, const uint8_t* wrapped,
                                    uint32_t wrappedLength, KeyHandle** handle) {
    return Import(kGeneration22, "SDF_ImportKeyWithKEK_Ex_22", Form::Ex, session, algorithm, iv,
                  kekIndex, wrapped, wrappedLength, handle);
}

uint32_t GenerateKeyWithKek(SessionContext* session, uint32_t keyBits, uint32_t algorithm,
                            uint32_t kekIndex, uint8_t* wrapped, uint32_t* wrappedLength,
                            KeyHandle** handle) {
    // The lambda captures the arguments by reference, which holds because Dispatch calls it before
    // returning and does not keep it.
    return Dispatch("SDF_GenerateKeyWithKEK", session,
                    [&](const KekBackends& b, const char** backend) {
                        *backend = b.generate.name;
                        return b.generate.call(session, keyBits, algorithm, kekIndex, wrapped,
                                               wrappedLength, handle);
                    });
}

// The IV is handed on without a null test; whether it is needed depends on the identifier.
uint32_t GenerateKeyWithKekEx(SessionContext* session, uint32_t keyBits, uint32_t algorithm,
                              const uint8_t* iv, uint32_t kekIndex, uint8_t* wrapped,
                              uint32_t* wrappedLength, KeyHandle** handle) {
    return Dispatch("SDF_GenerateKeyWithKEK_Ex", session,
                    [&](const KekBackends& b, const char** backend) {
                        *backend = b.generateEx.name;
                        return b.generateEx.call(session, keyBits, algorithm, iv, kekIndex,
                                                 wrapped, wrappedLength, handle);
                    });
}

uint32_t ImportKeyWithKek(SessionContext* session, uint32_t algorithm, uint32_t kekIndex,
                          const uint8_t* wrapped, uint32_t wrappedLength, KeyHandle** handle) {
    return Dispatch("SDF_ImportKeyWithKEK", session,
                    [&](const KekBackends& b, const char** backend) {
                        *backend = b.importKey.name;
                        // handle goes straight to the back-end, which writes it only on success,
                        // so Dispatch has nothing to clean up after a failure.
                        return b.importKey.call(session, algorithm, kekIndex, wrapped,
                                                wrappedLength, handle);
                    });
}

uint32_t ImportKeyWithKekEx(SessionContext* session, uint32_t algorithm, const uint8_t* iv,
                            uint32_t kekIndex, const uint8_t* wrapped, uint32_t wrappedLength,
                            KeyHandle** handle) {
    return Dispatch("SDF_ImportKeyWithKEK_Ex", session,
                    [&](const KekBackends& b, const char** backend) {
                        *backend = b.importKeyEx.name;
                        // Here iv comes before kekIndex, as in the _Ex generate call; the plain
                        // back-ends have no iv parameter, which is why the table keeps separate
                        // members for the two forms.
                        return b.importKeyEx.call(session, algorithm, iv, kekIndex, wrapped,
                                                  wrappedLength, handle);
                    });
}

}  // namespace ztkdm
