/* The BP API: the exported functions of the BP provider (C linkage; the
 * header also compiles as C). Every function returns true, or false with
 * the reason in the calling thread's error store (DAS_GetError), except
 * where a function says it sets no code.
 *
 * Library start and stop are counted: the first BP_OnLoad sets the context
 * table up and opens the card services, the BP_OnUnload that brings the
 * count back to 0 frees every context and closes them.
 *
 * Contexts: BP_AcquireContext hands out a context handle, BP_ReleaseContext
 * gives it back, and a released handle's number is handed out again. The
 * ordinary handles are 1..19, the entry's index. An entry whose context an
 * unload ended (the last BP_OnUnload, or a first BP_OnLoad, while it was
 * reserved or in use) hands out larger ones from then on: index + 256 *
 * generation, the generation counting those unloads. Context 0, a handle
 * that names no entry in use, and the handle of an ended context (also once
 * its entry serves a newer acquisition) are refused by every function that
 * takes a context, with 0x28110004. */
#ifndef BP_API_BP_H
#define BP_API_BP_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "platform/BPExport.h"

/* BP_AcquireContext flags. BP_ACQ_BYNUMBER, BP_ACQ_CREATE and BP_ACQ_DELETE
 * are tested in this order and the first one set decides what happens to
 * the container; BP_ACQ_ECC is passed to the container service in every
 * case (the SM2 containers 10-19 instead of the RSA ones 0-9). */
#define BP_ACQ_CREATE 0x01u
#define BP_ACQ_DELETE 0x02u
#define BP_ACQ_ECC 0x08u
#define BP_ACQ_BYNUMBER 0x10u

#ifdef __cplusplus
extern "C" {
#endif

/* True iff the lock "BPMutex" was taken (1000 ms); a card service that does
 * not open is not reported (BP_AcquireContext opens it later). */
BP_API bool BP_OnLoad(void);
BP_API bool BP_OnUnload(void);

/* The connection string is segments "KEY=value" separated by ";": "UPIN"
 * the user's PIN, "SOPIN" the security officer's, "CONT" the container's
 * name (with BP_ACQ_BYNUMBER its number, 0..19). A string with none of the
 * three keys is itself the container name; one with a PIN but no "CONT"
 * names none. Values (and a whole string taken as the name) hold at most
 * 260 characters; a longer one fails with 0x28110002 before anything is
 * sent. In this order:
 *  1. An entry of the table is reserved (a full table fails, without an
 *     error code of its own, before any card command) and the card services
 *     are checked: a dead one is opened afresh, a closed one opened.
 *  2. Each PIN given is logged on with; a refusal fails the call with the
 *     access service's code, also on a card already logged on.
 *  3. The access state must be a logged-on one (after the PIN dialog,
 *     which does nothing on Linux); otherwise false.
 *  4. The container: BP_ACQ_BYNUMBER takes container number + 1 without
 *     asking the card whether it exists (a number that does not read as
 *     0..19: 0x28040008); BP_ACQ_CREATE looks the name up as an open
 *     does, wipes only the container found and names the lowest container
 *     of the flags' family (0-9, or 10-19 with BP_ACQ_ECC) that is free or
 *     is the one found (none: 0x28040008, nothing wiped), destroying the
 *     key pairs a free container it names may still hold; BP_ACQ_DELETE
 *     looks the name up and frees the container found in one hold of
 *     "ACSMutex", and gives the context none; otherwise the named
 *     container is opened (a card of fewer than 20 containers is looked at
 *     up to its last one). A key-pair destroy the card refuses while a
 *     container is freed or named by a create counts as done when the card
 *     also refuses to give that pair's public key (no pair there); with the
 *     pair there the call fails with the destroy's error, and with any
 *     other failure with its own, the container keeping its name. The
 *     first three need a name (else 0x28110002). The context keeps the
 *     container's two key pairs (0xFFFFFFFF where there is none; none
 *     after creating).
 * A failed call frees the reserved entry. */
BP_API bool BP_AcquireContext(uint32_t* context, const char* str, uint32_t flags);
/* Frees the context; its container stays on the card. */
BP_API bool BP_ReleaseContext(uint32_t context);

/* The names of the card's containers, through the container service. An
 * empty name frees the container (its key pairs destroyed first, as
 * BP_AcquireContext frees one). A name another container of the same
 * family (0-9, or 10-19) bears is refused (0x28040002); a container's own
 * name may always be given again. */
BP_API bool BP_SetContainerName(const char* name, uint32_t number);
/* name holds 256 bytes. */
BP_API bool BP_GetContainerName(char* name, uint32_t number);
/* "RSA": whether the name of container 0 can be read; "ECC": container 10;
 * any other tag: false, without an error code; a null tag: 0x28110002. */
BP_API bool BP_GetLibTag(const char* tag);
/* The version text "1, 0, 0, 2" and its terminator (11 bytes); a null out:
 * 0x28110002. */
BP_API bool BP_GetLibVer(char* out);

/* The access service (AMS_* of services/AMS.h) on the process's
 * access-service handle; each returns the service function's result. */
BP_API bool BP_AMS_GetAC(uint32_t* state);
BP_API bool BP_AMS_ULogon(const char* pin);
BP_API bool BP_AMS_SOLogon(const char* pin);
BP_API bool BP_AMS_UUpdatePIN(const char* oldPin, const char* newPin);
BP_API bool BP_AMS_SOUpdatePIN(const char* oldPin, const char* newPin);
BP_API bool BP_AMS_SetPIN(uint32_t owner, const char* pin);
BP_API bool BP_AMS_Logoff(void);
BP_API bool BP_AMS_APDU(uint8_t* buffer, uint32_t* length, uint32_t capacity);
BP_API bool BP_AMS_Reset(uint8_t* out, uint32_t* length, uint32_t capacity);
BP_API bool BP_AMS_UI_ULogon(void);
BP_API bool BP_AMS_UI_SOLogon(void);
BP_API bool BP_AMS_UI_ChangeUPIN(void);
BP_API bool BP_AMS_UI_ChangeSOPIN(void);
BP_API bool BP_AMS_UI_SetPIN(void);
BP_API bool BP_AMS_UI_Logoff(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* BP_API_BP_H */
