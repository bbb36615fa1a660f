/* The provider's maintenance interface: card services reached by a card
 * selector instead of a service handle, and raw driver access on the
 * process's service handles. Apart from BP_GenRandom (the Java bridge's
 * random bytes) nothing in the provider calls these; they are for outside
 * maintenance programs. The header also compiles as C.
 *
 * Card selector (`card`): 0 the P channel, 1 the S channel; 2 the software
 * AES-128 key store, taken only by BP_BES_AddKey, BP_BES_UpdateKey and
 * BP_BES_DelKey. Any other selector, and 2 elsewhere, fails with 0x28110009
 * and reaches nothing. Each function otherwise returns the result of the
 * service function it calls on that channel's handle, with its error code
 * (the service functions check lengths, ids and offsets). The handles are
 * read without a lock; before BP_OnLoad opens them the device layer refuses
 * with 0x28010001. */
#ifndef BP_API_BPMAINTENANCE_H
#define BP_API_BPMAINTENANCE_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "platform/BPExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Card management (PMS_* of services/PMS.h). */
BP_API bool BP_PMS_InitKey(uint8_t card);
/* out null: *outLength = the length of the card's backup (a size query). */
BP_API bool BP_PMS_BackupKey(uint8_t card, const uint8_t* param, uint8_t* out,
                             uint32_t* outLength);
BP_API bool BP_PMS_RestoreKey(uint8_t card, const uint8_t* data, uint32_t length);
BP_API bool BP_PMS_Suicide(uint8_t card, uint8_t flag);
BP_API bool BP_PMS_Switch(uint8_t card);
BP_API bool BP_PMS_Get(uint8_t card, uint32_t selector, void* buffer, uint32_t size);
BP_API bool BP_PMS_Set(uint8_t card, uint32_t selector, const uint8_t* buffer, uint32_t size);
BP_API bool BP_PMS_Read(uint8_t card, uint32_t selector, uint8_t* buffer, uint32_t offset,
                        uint32_t* n);
BP_API bool BP_PMS_Write(uint8_t card, uint32_t selector, const uint8_t* data, uint32_t offset,
                         uint32_t* n);
/* The data object: card file 0x0911 (PMS selector 0x40000). */
BP_API bool BP_DO_Read(uint8_t card, uint8_t* buffer, uint32_t offset, uint32_t* n);
BP_API bool BP_DO_Write(uint8_t card, const uint8_t* data, uint32_t offset, uint32_t* n);
/* The card identifier word (PMS selector 0x810000). */
BP_API bool BP_ID_Get(uint8_t card, uint32_t* id);

/* Random and serial numbers (RGS_* and SSS_* of services/RandomSerial.h). */
BP_API bool BP_RGS_GenRandom(uint8_t card, uint8_t* buffer, uint32_t n);
BP_API bool BP_SSS_GetSerial(uint8_t card, uint8_t a, uint8_t b, uint8_t c, uint8_t* buffer,
                             uint32_t offset, uint32_t n);
BP_API bool BP_SSS_SEDEncrypt(uint8_t card, uint8_t* block);
/* 0 for a refused selector or a failed exchange (the error store tells). */
BP_API uint32_t BP_SSS_Decode24b(uint8_t card, uint32_t value);
BP_API bool BP_SSS_Read(uint8_t card, uint8_t* buffer, uint32_t offset, uint32_t length);
BP_API bool BP_SSS_Write(uint8_t card, const uint8_t* data, uint32_t offset, uint32_t length);

/* Driver control calls on the channel's node. */
BP_API bool BP_DAS_Reset(uint8_t card);
BP_API bool BP_DAS_Exist(uint8_t card);

/* Stored keys: BPES_ (0) and BSES_ (1) of api/ESLayers.h; selector 2 the
 * software store's AES128_AddKey, AES128_UpdateKey and AES128_DelKey,
 * which set no error code of their own when they refuse. */
BP_API bool BP_BES_SetKey(uint8_t card, uint32_t index, const uint8_t* key, uint32_t length);
BP_API bool BP_BES_AddKey(uint8_t card, uint32_t index, const uint8_t* key, uint32_t length);
BP_API bool BP_BES_UpdateKey(uint8_t card, uint32_t index, const uint8_t* key, uint32_t length);
BP_API bool BP_BES_DelKey(uint8_t card, uint32_t index);

/* Raw driver access on the P channel's, the S channel's, the container
 * service's and the access service's handle: DAS_IO and DAS_WR of
 * platform/DAS.h. A DAS_WR4 frame goes to the card as the caller built it,
 * neither checked nor traced; the caller sees the driver's answer in it. */
BP_API bool BP_DAS_IO4BPS(uint32_t code, void* in, uint32_t inLength, void* out,
                          uint32_t outLength, uint32_t* returned, void* overlapped);
BP_API bool BP_DAS_IO4BSS(uint32_t code, void* in, uint32_t inLength, void* out,
                          uint32_t outLength, uint32_t* returned, void* overlapped);
BP_API bool BP_DAS_IO4ACS(uint32_t code, void* in, uint32_t inLength, void* out,
                          uint32_t outLength, uint32_t* returned, void* overlapped);
BP_API bool BP_DAS_IO4AMS(uint32_t code, void* in, uint32_t inLength, void* out,
                          uint32_t outLength, uint32_t* returned, void* overlapped);
BP_API bool BP_DAS_WR4BPS(void* frame, uint32_t length, uint32_t* written, void* overlapped);
BP_API bool BP_DAS_WR4BSS(void* frame, uint32_t length, uint32_t* written, void* overlapped);
BP_API bool BP_DAS_WR4ACS(void* frame, uint32_t length, uint32_t* written, void* overlapped);
BP_API bool BP_DAS_WR4AMS(void* frame, uint32_t length, uint32_t* written, void* overlapped);

/* n card random bytes on the P channel while it is open, otherwise on the
 * S channel. The context is not looked at. */
BP_API bool BP_GenRandom(uint32_t context, uint8_t* buffer, uint32_t n);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* BP_API_BPMAINTENANCE_H */
