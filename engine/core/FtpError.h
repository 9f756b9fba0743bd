// The engine's error and question codes, and the localisation key of each code's message.
#pragma once

enum FtpError : int {
    FtpNoErr = 0,
    FtpMemErr = 1,
    FtpSockErr = 2,
    FtpSendErr = 3,
    FtpRecvErr = 4,
    FtpConnErr = 5,
    FtpConn0Err = 6,
    FtpLogin4Err = 7,
    FtpLogin5Err = 8,
    FtpSendDataErr = 9,
    FtpRecvDataErr = 10,
    FtpLogErr = 11,
    FtpListErr = 12,
    FtpInitErr = 13,
    FtpClosedErr = 14,
    FtpDiscErr = 15,
    FtpReplyErr = 16,
    FtpTimeoutErr = 17,
    FtpHostNameErr = 18,
    FtpUserNameErr = 19,
    FtpUserPassErr = 20,
    FtpUserAcctErr = 21,
    FtpUserPassSshErr = 22,
    FtpSrvErr = 23,
    FtpPxSrvErr = 24,
    FtpAuthErr = 25,
    FtpUnknownErr = 26,
    FtpUserErr = 27,
    FtpListLineErr = 28,
    FtpFileCreateErr = 29,
    FtpFileWriteErr = 30,
    FtpDiskFullErr = 31,
    FtpResumeDiffErr = 32,
    FtpFileReadErr = 33,
    FtpDirCreateErr = 34,
    FtpCdListErr = 35,
    FtpCdMakeErr = 36,
    FtpDirExistErr = 37,
    FtpFileExistErr = 38,
    FtpDirOverErr = 39,
    FtpDirOpenErr = 40,
    FtpFileFound = 41,
    FtpSetSize = 42,
    FtpSetSizeOpposite = 43,
    FtpListReport = 44,
    FtpCmdTooLong = 45,
    FtpBBEReady = 46,
    MsgFileOverDir = 47,
    MsgDirOverFile = 48,
    MsgDirSubDir = 49,
    FtpRESTNotSupp = 50,
    FtpCantSegment = 51,
    FtpSetInfo = 52,
    FtpDelErr = 53,
    FtpFileIncompl = 54,
    FtpAbortErr = 55,
    FtpAbortErr2 = 56,
    FtpGetCLT = 57,
    FtpSftpIntro = 58,
    FtpSavePxM = 59,
    FtpRmvFiles = 60,
    FtpZipPass = 61,
    // Question and report codes without a key.
    FtpRefusedFile = 62,
    // A server certificate failed verification: trust it for the site? (data: CertificateTrust)
    FtpUntrustedCert = 63,
    FtpGoogleSignIn = 64,
    FtpDropboxSignIn = 65,
    FtpAccountName = 66,
    FtpOverwriteCheck = 68,
    FtpDeletedItems = 69,
    // An address without a scheme could not be reached over TLS: go on over plain http, unprotected?
    // (data: the address as a C text)
    FtpPlainHttp = 70,
};

constexpr int kFtpErrorKeyCount = 62;

// FtpErrorKeys[n] is the localisation key of code n (0-61).
extern const char* const FtpErrorKeys[kFtpErrorKeyCount];

// The key of any code: codes outside 0-61 give "FtpUnknownErr".
const char* FtpErrorKey(int code);
