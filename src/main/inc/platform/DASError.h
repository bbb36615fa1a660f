/* The calling thread's error store (errno on Linux, the last error on
 * Windows): a provider function that returns false leaves its reason there,
 * a code 0x28SSRRRR of platform/ServiceError.h or a system error number.
 * C linkage; the header also compiles as C. */
#ifndef BP_PLATFORM_DASERROR_H
#define BP_PLATFORM_DASERROR_H

#include <stdint.h>

#include "platform/BPExport.h"

#ifdef __cplusplus
extern "C" {
#endif

BP_API void DAS_SetError(uint32_t code);
BP_API uint32_t DAS_GetError(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* BP_PLATFORM_DASERROR_H */
