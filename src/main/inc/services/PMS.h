// The card-management service of the FPGA card, over short frames on a
// service handle: key-store initialisation, backup and restore inside the
// card, self-destruction, the mode switch, the indicator lights, the state,
// identifier and version words, and the card's data areas (files, JBMY
// areas and their properties, the KBK area and block, flash pages), moved in
// chunks. Transfers take `u32* n`: the bytes wanted on entry, the bytes
// moved on return (also when a chunk fails). Every function returns false
// with the reason in the error store (0x28050001 a backup larger than the
// output, 0x28050003 an unknown selector or a file or JBMY id, property ids
// + 16 included, above 0xFFFF, 0x28050002 a transfer whose offset + n runs
// past its area: 65536 bytes of a file or JBMY area, 2^32 of the KBK area;
// EMSGSIZE restore data that do not fit a frame; for these nothing is sent,
// and a refused transfer's *n is 0) — except a wrong size in PMS_Get/PMS_Set, which sets
// nothing.
#pragma once

#include <cstdint>

#include "platform/BPExport.h"

namespace bp {

// PmsSelector values.
constexpr uint32_t kPmsCardId = 0x810000, kPmsCardVersion = 0x810001, kPmsCardState = 0x810002;
constexpr uint32_t kPmsLed1 = 0x820000, kPmsLed2 = 0x820001, kPmsSwitch = 0x820002,
                   kPmsSuicide = 0x820003;
constexpr uint32_t kPmsKbkBlock = 0x838000;
constexpr uint32_t kPmsKbkBlockSize = 512 + 24576;
constexpr uint32_t kPmsJbmy = 0x10000, kPmsJbmyProperty = 0x20000, kPmsFile = 0x30000;
constexpr uint32_t kPmsDataObject = 0x40000, kPmsFlash = 0x40001, kPmsLastFile = 0x40002,
                   kPmsLastFileToo = 0x40003;

}  // namespace bp

extern "C" {

BP_API bool PMS_Open(int type, int index, uint32_t* h);
BP_API bool PMS_Close(uint32_t h);
BP_API bool PMS_InitKey(uint32_t h);
// out null: *outLength = the card's reply length (a size query).
BP_API bool PMS_BackupKey(uint32_t h, const uint8_t* param, uint8_t* out, uint32_t* outLength);
BP_API bool PMS_RestoreKey(uint32_t h, const uint8_t* data, uint32_t length);
BP_API bool PMS_Suicide(uint32_t h, uint8_t flag);
BP_API bool PMS_Switch(uint32_t h);
BP_API bool PMS_LED1(uint32_t h, uint8_t on);
BP_API bool PMS_LED2(uint32_t h, uint8_t on);
BP_API bool PMS_GetState(uint32_t h, uint32_t* value);
BP_API bool PMS_GetID(uint32_t h, uint32_t* value);
BP_API bool PMS_GetVersion(uint32_t h, uint32_t* value);
BP_API bool PMS_WriteFile(uint32_t h, uint32_t file, const uint8_t* data, uint32_t offset,
                          uint32_t* n);
BP_API bool PMS_ReadFile(uint32_t h, uint32_t file, uint8_t* buffer, uint32_t offset, uint32_t* n);
BP_API bool PMS_Write_JBMY(uint32_t h, uint32_t id, const uint8_t* data, uint32_t offset,
                           uint32_t* n);
BP_API bool PMS_Read_JBMY(uint32_t h, uint32_t id, uint8_t* buffer, uint32_t offset, uint32_t* n);
BP_API bool PMS_Write_JBMY_PROPERTY(uint32_t h, uint32_t id, const uint8_t* data, uint32_t offset,
                                    uint32_t* n);
BP_API bool PMS_Read_JBMY_PROPERTY(uint32_t h, uint32_t id, uint8_t* buffer, uint32_t offset,
                                   uint32_t* n);
BP_API bool PMS_KBK_Write(uint32_t h, const uint8_t* data, uint32_t offset, uint32_t* n);
BP_API bool PMS_KBK_Read(uint32_t h, uint8_t* buffer, uint32_t offset, uint32_t* n);
BP_API bool PMS_KBK_Import(uint32_t h, const uint8_t* block);
BP_API bool PMS_KBK_Export(uint32_t h, uint8_t* block);
// Flash in 64 KiB pages through card files 1, 2, ...
BP_API bool PMS_WriteFlash(uint32_t h, const uint8_t* data, uint32_t offset, uint32_t* n);
BP_API bool PMS_ReadFlash(uint32_t h, uint8_t* buffer, uint32_t offset, uint32_t* n);
BP_API bool PMS_Get(uint32_t h, uint32_t selector, void* buffer, uint32_t size);
BP_API bool PMS_Set(uint32_t h, uint32_t selector, const uint8_t* buffer, uint32_t size);
BP_API bool PMS_Read(uint32_t h, uint32_t selector, uint8_t* buffer, uint32_t offset, uint32_t* n);
BP_API bool PMS_Write(uint32_t h, uint32_t selector, const uint8_t* data, uint32_t offset,
                      uint32_t* n);

}  // extern "C"
