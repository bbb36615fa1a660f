// A fixture for the card block-encryption provider against the driver
// stand-in: the calls the provider made, read back from the driver's log,
// and blobs made by hand.
#pragma once

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "services/BES.h"
#include "platform/ServiceError.h"
#include "das_fixture.h"
#include "hex_bytes.h"

namespace bp::test {

using hexbytes::Bytes;

// The provider's calls in order: "0x81" for a control call, "w21" for a
// write of command 0x21 (byte 1 of the request).
inline std::string Calls() {
    std::istringstream log(fpgasim_log_text());
    std::string calls, line;
    while (std::getline(log, line)) {
        std::istringstream in(line);
        std::string word, fd, code, request;
        in >> word >> fd;
        if (word == "ioctl") {
            in >> code;
        } else if (word == "write") {
            in >> code >> request;
            code = "w" + request.substr(2, 2);
        } else {
            continue;
        }
        calls += (calls.empty() ? "" : " ") + code;
    }
    return calls;
}

// A KeyBlobEx of the algorithm, stored index and key bytes.
inline Bytes BlobEx(uint32_t alg, uint32_t index, const Bytes& key) {
    Bytes blob(8);
    std::memcpy(blob.data(), &alg, 4);
    std::memcpy(blob.data() + 4, &index, 4);
    blob.insert(blob.end(), key.begin(), key.end());
    return blob;
}

// A KeyBlob: the KeyBlobEx, the check value and the byte sum.
inline Bytes Blob(const Bytes& ex, const Bytes& check) {
    Bytes blob = ex;
    blob.insert(blob.end(), check.begin(), check.end());
    uint8_t sum = 0;
    for (uint8_t b : blob) sum = static_cast<uint8_t>(sum + b);
    blob.push_back(sum);
    return blob;
}

// The driver's object as the stand-in holds it.
inline KeyObject ObjectOf(uint32_t id) {
    KeyObject o{};
    uint8_t bytes[60];
    EXPECT_EQ(fpgasim_key_object(id, bytes), 1);
    std::memcpy(&o, bytes, sizeof o);
    return o;
}

class BesTest : public DasTest {
protected:
    // The key bytes of an object, through its KeyBlobEx.
    Bytes KeyOf(uint32_t k) {
        Bytes blob(24);
        uint32_t length = 24;
        EXPECT_TRUE(BES_BackupKeyEx(handle_, k, blob.data(), &length));
        return Bytes(blob.begin() + 8, blob.end());
    }
    uint32_t Restore(const Bytes& key, uint32_t mode, const Bytes& iv) {
        const Bytes blob = BlobEx(kAlg, 0, key);
        uint32_t k = 0;
        EXPECT_TRUE(BES_RestoreKeyExIV(handle_, blob.data(), 24, mode, iv.data(),
                                       static_cast<uint32_t>(iv.size()), &k));
        return k;
    }
    static constexpr uint32_t kAlg = 0x04000002;  // P channel, card algorithm 1
};

}  // namespace bp::test
