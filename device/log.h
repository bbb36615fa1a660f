// The binding library's own log writer: dated files under "/tmp/<path>/",
// one entry per call, a hex dump for buffers. No native calls it; other code
// loaded into the process may (LogMessage_s and LogData are exported).
#pragma once

#include <cstdio>

#include "sdf.h"

extern "C" {
SDF_API void LogMessage_s(char* sPath, char* sLogFile, char* sModule, int nLogLevel, char* sFile,
                          int nLine, unsigned int unErrCode, char* sMessage);
SDF_API void LogData(char* sPath, char* sLogFile, char* sModule, int nLogLevel, char* sFile,
                     int nLine, char* sMessage, unsigned char* pBuffer, unsigned int nLength);
}

namespace device {

// Opens (append, created when missing, never through a symbolic link as
// the file, through a directory link only as ztkdm::OpenAppendNoFollow
// allows: root's or the process's user's; a FIFO or a terminal without
// waiting) the caller's file, or
// "/tmp/<sPath>/<sModule>_YYYYMMDD.log" (local date) when sLogFile is empty
// or null; null when it cannot be opened or a name does not fit (directory
// 255 characters, file name 299). The directory is not created.
FILE* OpenLogFile(const char* sPath, const char* sLogFile, const char* sModule);

}  // namespace device
