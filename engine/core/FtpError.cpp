/*
 * Turns an error or question code into its localisation key by indexing a constant table, with one
 * fallback key for codes the table does not cover.
 */
#include "engine/core/FtpError.h"

#include "platform/Localization.h"

// The position is the code, so an entry added or moved here must match the enum's numbers. Codes
// 42 and 43 share one key, as do 55 and 56. Surplus entries fail to compile, but missing ones
// would silently leave null pointers at the end.
const char* const FtpErrorKeys[kFtpErrorKeyCount] = {
    MLOC("FtpNoErr"),        MLOC("FtpMemErr"),         MLOC("FtpSockErr"),
    MLOC("FtpSendErr"),      MLOC("FtpRecvErr"),        MLOC("FtpConnErr"),
    MLOC("FtpConn0Err"),     MLOC("FtpLogin4Err"),      MLOC("FtpLogin5Err"),
    MLOC("FtpSendDataErr"),  MLOC("FtpRecvDataErr"),    MLOC("FtpLogErr"),
    MLOC("FtpListErr"),      MLOC("FtpInitErr"),        MLOC("FtpClosedErr"),
    MLOC("FtpDiscErr"),      MLOC("FtpReplyErr"),       MLOC("FtpTimeoutErr"),
    MLOC("FtpHostNameErr"),  MLOC("FtpUserNameErr"),    MLOC("FtpUserPassErr"),
    MLOC("FtpUserAcctErr"),  MLOC("FtpUserPassSshErr"), MLOC("FtpSrvErr"),
    MLOC("FtpPxSrvErr"),     MLOC("FtpAuthErr"),        MLOC("FtpUnknownErr"),
    MLOC("FtpUserErr"),      MLOC("FtpListLineErr"),    MLOC("FtpFileCreateErr"),
    MLOC("FtpFileWriteErr"), MLOC("FtpDiskFullErr"),    MLOC("FtpResumeDiffErr"),
    MLOC("FtpFileReadErr"),  MLOC("FtpDirCreateErr"),   MLOC("FtpCdListErr"),
    MLOC("FtpCdMakeErr"),    MLOC("FtpDirExistErr"),    MLOC("FtpFileExistErr"),
    MLOC("FtpDirOverErr"),   MLOC("FtpDirOpenErr"),     MLOC("FtpFileFound"),
    MLOC("FtpSetSize"),      MLOC("FtpSetSize"),        MLOC("List"),
    MLOC("FtpCmdTooLong"),   MLOC("FtpBBEReady"),       MLOC("MsgFileOverDir"),
    MLOC("MsgDirOverFile"),  MLOC("MsgDirSubDir"),      MLOC("FtpRESTNotSupp"),
    MLOC("FtpCantSegment"),  MLOC("FtpSetInfo"),        MLOC("FtpDelErr"),
    MLOC("FtpFileIncompl"),  MLOC("FtpAbortErr"),       MLOC("FtpAbortErr"),
    MLOC("FtpGetCLT"),       MLOC("FtpSftpIntro"),      MLOC("FtpSavePxM"),
    MLOC("FtpRmvFiles"),     MLOC("FtpZipPass"),
};

const char* FtpErrorKey(int code) {
    // Codes 62 and up have no entry: FtpPlainHttp (70) gives the key at index 26, as -1 does.
    if (code < 0 || code >= kFtpErrorKeyCount) return FtpErrorKeys[FtpUnknownErr];
    return FtpErrorKeys[code];
}
