// The card's cipher of one block under a key the request carries (the host
// key store's commands): 0x64 encrypts, 0x65 decrypts 16 bytes under the 16
// key bytes before them. The stand-in's cipher for them is AES-128.
#include <openssl/evp.h>

#include "card.h"

namespace fpgasim {
namespace {

uint16_t Block(const Request& rq, std::vector<uint8_t>& reply, bool encrypt) {
    reply.assign(16, 0);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    const bool ok = ctx != nullptr &&
                    EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, rq.data, nullptr,
                                      encrypt ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, reply.data(), &n, rq.data + 16, 16) == 1 && n == 16;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? kOk : kInternal;
}

uint16_t EncryptBlock(Card&, const Request& rq, std::vector<uint8_t>& reply) {
    return Block(rq, reply, true);
}
uint16_t DecryptBlock(Card&, const Request& rq, std::vector<uint8_t>& reply) {
    return Block(rq, reply, false);
}

// Request data: key (16), block (16); the write is 4 + 32.
constexpr CommandRow kRows[] = {
    {0x64, 32, 36, EncryptBlock},
    {0x65, 32, 36, DecryptBlock},
};

}  // namespace

std::span<const CommandRow> BlockCipherCommands() { return kRows; }

}  // namespace fpgasim
