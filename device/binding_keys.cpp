// generateRandom, getKeyStatus, the key handles: getSymmKeyHandle,
// importKey, destroyKey, deleteKey, and inputKEK (a native of the Windows
// DLL only; here on every build, so that the Linux tests run it on the card
// stand-in).
#include <climits>

#include "binding_common.h"

namespace device {
namespace {

// The most data a RetVal (a Java array of 4 + length bytes) can carry.
constexpr int32_t kMaxRetValData = INT32_MAX - 4;
constexpr uint32_t kKeyStatusEntries = 1024;

}  // namespace

Reply GenerateRandom(int32_t length) {
    if (length < 0 || length > kMaxRetValData) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) {
        // Never a null buffer, also for 0 bytes: the library refuses one.
        // Every path returns the one Reply, so it is never moved.
        Reply r;
        r.data.resize(static_cast<size_t>(length) + 1);
        r.code = SDF_GenerateRandom(s, static_cast<uint32_t>(length), r.data.data());
        r.data.resize(r.code != SDR_OK ? 0 : static_cast<size_t>(length));
        return r;
    });
}

Reply GetKeyStatus(int32_t keyType) {
    return OnSession([&](SGD_HANDLE s) {
        // Cleared first: for some key types the library fills count bytes
        // while the answer carries count entries of 4 bytes.
        uint32_t status[kKeyStatusEntries] = {};
        unsigned int count = 0;
        const uint32_t rc = SDF_GetKeyStatus(s, static_cast<uint32_t>(keyType), status, &count);
        if (rc != SDR_OK) return Reply::Code(rc);
        if (count > kKeyStatusEntries) return Reply::Code(SDR_COMMFAIL);
        return Reply::Data(status, size_t{count} * sizeof status[0]);
    });
}

Reply GetSymmKeyHandle(int32_t keyIndex) {
    return OnSession([&](SGD_HANDLE s) {
        SGD_HANDLE key = nullptr;
        const uint32_t rc = SDF_GetSymmKeyHandle(s, static_cast<uint32_t>(keyIndex), &key);
        return rc != SDR_OK ? Reply::Code(rc) : HandleReply(key);
    });
}

Reply ImportKey(Arg key) {
    if (!key.present) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) {
        SGD_HANDLE handle = nullptr;
        const uint32_t rc = SDF_ImportKey(s, Bytes(key), key.size, &handle);
        return rc != SDR_OK ? Reply::Code(rc) : HandleReply(handle);
    });
}

Reply DestroyKey(Arg handle) {
    SGD_HANDLE key = nullptr;
    if (!ReadHandle(handle, &key)) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) { return Reply::Code(SDF_DestroyKey(s, key)); });
}

// A stub that never succeeds, whatever it is given.
Reply DeleteKey(Arg) { return Reply::Code(kDeleteKeyAnswer); }

Reply InputKek(int32_t index, Arg key) {
    if (!key.present) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) {
        return Reply::Code(ZTMF_InputKEK(s, static_cast<uint32_t>(index), Bytes(key), key.size));
    });
}

}  // namespace device
