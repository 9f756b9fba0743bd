// Small shared enumerations of the engine: path forms, channel ids, answers, commands.
#pragma once

#include <cstdint>

// The form of a remote path.
enum PathType : int {
    kPathGuess = 0,
    kPathUnix = 1,
    kPathDos = 2,
    kPathVms = 3,
};

// What a message channel belongs to.
enum PortCommKind : int {
    kPortCommLocal = 1,
    kPortCommServer = 2,
    kPortCommArchive = 3,
};

// The second element of every channel message.
enum PortMessageId : unsigned {
    kMsgQuestion = 1,
    kMsgFinished = 4,
    kMsgFileProgress = 5,
    kMsgListProgress = 6,
    kMsgFileProgressRate = 7,
    kMsgListProgressRate = 8,
    kMsgStatusText = 9,
    kMsgTranscript = 10,
    kMsgRateNoSize = 12,
    kMsgFolderBytes = 18,
};

// Answers to a worker's question; the plain ones are bits of a buttons word.
enum UserAnswer : int {
    kAnswerYes = 1,
    kAnswerStop = 2,
    kAnswerAskAgain = 3,
    kAnswerYesAll = 4,
    kAnswerSkip = 8,
    kAnswerSkipAll = 16,
    kAnswerNewName = 47,
    kAnswerResume = 64,
    kAnswerStopAll = 79,
    kAnswerResumeAll = 128,
};

// Command codes that a protocol client runs on its worker; 0 is no command.
enum ECommands : int {
    YNMR_CMD_NONE = 0,
    YNMR_CMD_CONNECT = 1,
    YNMR_CMD_RECONNECT = 2,
    YNMR_CMD_LOGIN = 3,
    YNMR_CMD_LIST = 4,
    YNMR_CMD_LISTDIR = 5,
    YNMR_CMD_RELIST = 6,
    YNMR_CMD_CWD = 7,
    YNMR_CMD_CDUP = 8,
    YNMR_CMD_PWD = 9,
    YNMR_CMD_GET = 10,
    YNMR_CMD_PUT = 11,
    YNMR_CMD_MKD = 12,
    YNMR_CMD_DELETE = 13,
    YNMR_CMD_RENAME = 14,
    YNMR_CMD_MOVE = 15,
    YNMR_CMD_FOLDERSIZE = 16,
    YNMR_CMD_FIND = 17,
    YNMR_CMD_CHMOD = 18,
    YNMR_CMD_CHOWN = 19,
    YNMR_CMD_SETDEFPERM = 20,
    YNMR_CMD_GETDEFPERM = 21,
    YNMR_CMD_GETEDIT = 22,
    YNMR_CMD_PUTEDIT = 23,
    YNMR_CMD_REPEAT = 24,
    YNMR_CMD_ENTER = 25,
    YNMR_CMD_CWDPWD = 26,
    YNMR_CMD_SIZE = 27,
    YNMR_CMD_NOOP = 28,
    YNMR_CMD_RAW = 29,
    YNMR_CMD_RAW2 = 30,
    YNMR_CMD_NONE1 = 31,
    YNMR_CMD_NONE2 = 32,
    YNMR_CMD_SYNGET = 33,
    YNMR_CMD_SYNPUT = 34,
    YNMR_CMD_SYNCHRO = 35,
    YNMR_CMD_RELAY = 36,
    YNMR_CMD_RELAYLIST = 37,
    YNMR_CMD_TEST = 38,
    YNMR_CMD_SIZES = 39,
    YNMR_CMD_PERMMASK = 40,
    YNMR_CMD_QGET = 41,
    YNMR_CMD_QPUT = 42,
    YNMR_CMD_QDELETE = 43,
    YNMR_CMD_INFO = 44,
    YNMR_CMD_LINKS = 45,
    YNMR_CMD_QGETDIR = 46,
    YNMR_CMD_QPUTDIR = 47,
    YNMR_CMD_QDELDIR = 48,
};

// What a client reports as its kind.
enum ClientType : int {
    kClientFtp = 0,
    kClientSftp = 1,
    kClientWebDav = 2,
    kClientS3 = 3,
    kClientYouTube = 4,
    kClientGDrive = 5,
    kClientDropbox = 6,
};
