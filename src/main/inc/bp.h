/* The BP provider's C API, as libXCV4470JniNativeImpl.so exports it (Linux;
 * the Windows DLL exports the Java natives alone): every BP_* function, and
 * DAS_GetError, which gives the reason a function returned false. Installed
 * with the component devel beside sdf.h; `pkg-config ztkdm-bp` and the CMake
 * target ztkdm::bp give its folder and the library. Compiles as C (C99 on)
 * and as C++ (C++98 on).
 *
 * A program calls BP_OnLoad first and BP_OnUnload at the end; between them
 * it acquires contexts (BP_AcquireContext) and works with their containers,
 * keys and hashes. */
#ifndef BP_BP_H
#define BP_BP_H

#include "api/BP.h"             /* start and stop, contexts, container names, logons */
#include "api/BPAsym.h"         /* key pairs, public-key operations, signatures */
#include "api/BPHash.h"         /* hashes, keys derived from them */
#include "api/BPKeyAgreement.h" /* key agreements */
#include "api/BPKeys.h"         /* symmetric keys, encryption */
#include "api/BPMaintenance.h"  /* card services by card selector, raw driver access */
#include "platform/DASError.h"  /* DAS_GetError */

#endif /* BP_BP_H */
