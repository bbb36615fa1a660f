// Software MD5 (RFC 1321), streamed over a caller-owned context. Unlike the
// SHA family the update takes the context first; the final wipes the context.
#pragma once

#include <cstdint>

#include "crypto/hash_contexts.h"

namespace ztkdm {

inline constexpr uint32_t MD5_DIGEST_LENGTH = 16;

void MD5_Soft_Init(Md5SoftContext* context);
void MD5_Soft_Update(Md5SoftContext* context, const uint8_t* data, uint32_t length);
// Writes the 16-byte digest, then overwrites the whole context with zeros.
void MD5_Soft_Final(uint8_t* digest, Md5SoftContext* context);
void MD5_Soft_Compress(Md5SoftContext* context, const uint8_t* block);

}  // namespace ztkdm
