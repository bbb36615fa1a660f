// The five functions of the outside signing client libqrnclient.so that the
// fast-signing bridge calls, declared from the call contract the bridge
// relies on (the client itself is not part of this tree).
//
// Arguments whose width the contract leaves open (the three zero arguments
// of tqe_init, the lengths) are passed pointer-wide: a zero pointer or a
// size_t fills the whole argument register, so a client that reads a
// 32-bit int or a 64-bit value there gets the same number.
#pragma once

#include <cstddef>

extern "C" {

// Prepares the client; the bridge passes three zeros. The result is not used.
int tqe_init(const void* arg1, const void* arg2, const void* arg3);

// Ends the client. The result is not used.
int tqe_clean(void);

// Loads a private key from a zero-terminated string; reserved is null. An
// opaque key object, or null when the key could not be loaded.
void* tqe_pkcs8_load_key(const char* source, const void* reserved);

// Frees a key object of tqe_pkcs8_load_key.
void tqe_pkcs8_free_key(void* key);

// Signs dataLength bytes with the key; text is a zero-terminated string the
// caller passes through. Writes a zero-terminated text into out, whose
// usable size is outLen (the bridge keeps 10 more zero bytes behind it).
// The result is not used.
int tqe_fast_sign(const unsigned char* data, size_t dataLength, void* key, const char* text,
                  char* out, size_t outLen);
}
