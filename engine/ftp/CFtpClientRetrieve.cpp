// Retrieving one file: the local target settled with the user, RETR (with REST to resume, and
// the overlap check that proves the local part is the remote file's start), the line ends of
// text transfers, progress, and the local file finished: committed only once every byte came
// and the server's completion reply was a success.
#include "engine/core/AppBridge.h"
#include "engine/core/PrefsAccessors.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/local/LocalConfinement.h"
#include "engine/local/LocalDownloadFile.h"
#include "engine/local/LocalFiles.h"
#include "engine/records/CUserAnswers.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace {

constexpr double kProgressMarkSize = 3000000;
constexpr double kMarkStep = 0.1;

// Text transfers: CR LF, a lone CR and a lone LF all become `eol`, in place. A CR at the very
// end is held back (it may be the first half of a CR LF that the next chunk completes).
size_t ConvertLineEnds(char* bytes, size_t length, char eol, bool* heldCR) {
    size_t out = 0;
    for (size_t in = 0; in < length; ++in) {
        const char c = bytes[in];
        if (c == '\r') {
            if (in + 1 == length) {
                *heldCR = true;
                break;
            }
            if (bytes[in + 1] == '\n') ++in;
            bytes[out++] = eol;
        } else if (c == '\n') {
            bytes[out++] = eol;
        } else {
            bytes[out++] = c;
        }
    }
    return out;
}

struct LocalTarget {
    bool exists = false;
    bool folder = false;
    std::uint64_t size = 0;
    UTCDateTime date;
};

LocalTarget LookAt(const QString& path) {
    LocalTarget target;
    struct stat st {};
    const QByteArray bytes = QFile::encodeName(path);
    if (::lstat(bytes.constData(), &st) != 0) return target;
    target.exists = true;
    target.folder = S_ISDIR(st.st_mode);
    target.size = target.folder ? 0 : static_cast<std::uint64_t>(st.st_size);
    target.date = UTCDateTime::FromUnix(st.st_mtim.tv_sec);
    return target;
}

bool IsConnectionError(int error) {
    switch (error) {
    case FtpSockErr:
    case FtpSendErr:
    case FtpRecvErr:
    case FtpSendDataErr:
    case FtpRecvDataErr:
    case FtpInitErr:
    case FtpClosedErr:
    case FtpSrvErr:
    case FtpConnErr:
        return true;
    default:
        return false;
    }
}

} // namespace

// ===== The local target ===============================================================================

int CFtpClient::ConfirmDownloadTarget(const QString& localName, const QString& localFolder,
                                      QString* localPath, bool moreItems, std::uint64_t remoteSize,
                                      const UTCDateTime& remoteDate, bool* resume, bool* truncate) {
    const XString key = AnswersKey();
    CUserAnswers& answers = CUserAnswers::Global();
    QString name = localName;
    for (;;) {
        QString path;
        if (name.isEmpty()) {
            // The item's own path names the file.
            path = localFolder;
        } else {
            LocalNameProblem problem = LocalNameProblem::None;
            path = ConfinedLocalPath(localFolder, name, &problem);
            if (path.isNull()) {
                RefuseLocalName(name, static_cast<int>(problem));
                return 255;
            }
        }
        *localPath = path;
        const LocalTarget local = LookAt(path);
        if (!local.exists) {
            *resume = false;
            *truncate = false;
            return 1;
        }
        if (name.isEmpty()) {
            // A file the program itself chose the path of (for editing) is simply replaced.
            *resume = false;
            *truncate = true;
            return 1;
        }

        if (local.folder) {
            const bool agreed = *truncate || answers.GetAnswer(FtpDirExistErr, &key) == kAnswerYesAll ||
                                answers.GetAnswer(FtpFileExistErr, &key) == kAnswerYesAll;
            if (!agreed) {
                // A folder stands where the file goes: it is never removed unasked.
                const QStringList question =
                    MakeOverwriteQuestion(name, remoteSize, 0, remoteDate, local.date, 1);
                const int buttons =
                    kAnswerYes | kAnswerStop | kAnswerSkip | (moreItems ? kAnswerYesAll | kAnswerSkipAll : 0);
                XString reply;
                const int answer = Ask(FtpDirExistErr, buttons, &question, &reply);
                if (answer == kAnswerNewName && !reply.IsEmpty()) {
                    name = QString::fromUtf8(reply.CStr());
                    continue;
                }
                answers.SetAnswer(FtpDirExistErr, answer, &key);
                if (answer == kAnswerStop || answer == kAnswerStopAll) return 255;
                if (answer != kAnswerYes && answer != kAnswerYesAll) {
                    AddBytesDone(static_cast<std::int64_t>(remoteSize));
                    return 0;
                }
            }
            // The folder stays until the new file is complete: it is replaced on commit
            // (LocalDownloadFile), and kept when the download fails or stops.
            *resume = false;
            *truncate = true;
            iLastError = FtpNoErr;
            return 1;
        }

        if (!(answers.GetAnswer(FtpFileExistErr, &key) == kAnswerYesAll || *truncate || *resume)) {
            if (answers.GetAnswer(FtpFileExistErr, &key) == kAnswerSkipAll) {
                AddBytesDone(static_cast<std::int64_t>(remoteSize));
                return 0;
            }
            int buttons = kAnswerYes | kAnswerStop | kAnswerSkip;
            if (local.size < remoteSize && (iTransferMode == 'X' || iTransferMode == 'I')) {
                if (!iIsFtp) {
                    buttons |= kAnswerResume;
                } else if (iRestState == Capability::No) {
                    buttons |= kAnswerResumeAll;
                } else if (iRestState == Capability::Yes) {
                    if (!(iTransferMode == 'X' && HasTextExtension(iTypePatterns[0], name)))
                        buttons |= kAnswerResume;
                } else {
                    if (!ProbeRestSupport()) return 255;
                    buttons |= iRestState == Capability::Yes ? kAnswerResume : kAnswerResumeAll;
                }
            }
            if (moreItems) buttons |= kAnswerYesAll | kAnswerSkipAll;
            const QStringList question =
                MakeOverwriteQuestion(name, remoteSize, local.size, remoteDate, local.date, 1);
            if (question.isEmpty()) {
                answers.SetAnswer(FtpFileExistErr, kAnswerYes, &key);
            } else if (answers.GetAnswer(FtpFileExistErr, &key) != kAnswerResumeAll) {
                XString reply;
                const int answer = Ask(FtpFileExistErr, buttons, &question, &reply);
                if (answer == kAnswerNewName && !reply.IsEmpty()) {
                    name = QString::fromUtf8(reply.CStr());
                    continue;
                }
                answers.SetAnswer(FtpFileExistErr, answer, &key);
            }
            const int chosen = answers.GetAnswer(FtpFileExistErr, &key);
            if (chosen == kAnswerStop || chosen == kAnswerStopAll) return 255;
            if (chosen == kAnswerSkip || chosen == kAnswerSkipAll) {
                AddBytesDone(static_cast<std::int64_t>(remoteSize));
                return 0;
            }
            *resume = chosen == kAnswerResume || chosen == kAnswerResumeAll;
        }
        *truncate = !*resume;
        iLastError = FtpNoErr;
        return 1;
    }
}

bool CFtpClient::OpenForResume(LocalDownloadFile& file, const QString& path, bool resume, bool moreItems,
                               bool absent) {
    // One lock for every client: two transfers never create the same file at once.
    static std::mutex openLock;
    std::lock_guard lock(openLock);
    using Mode = LocalDownloadFile::Mode;
    // Nothing stood at the path a moment ago: made anew, without looking again.
    const Mode mode = resume ? Mode::Resume : absent ? Mode::Create : Mode::Replace;
    bool opened = file.Open(path, mode);
    // Something took the name meanwhile: it is replaced, as anything found there would have been.
    if (!opened && mode == Mode::Create && file.Error() == EEXIST) opened = file.Open(path, Mode::Replace);
    // A partial file that went away meanwhile is fetched whole.
    if (!opened && resume && file.Error() == ENOENT)
        opened = file.Open(path, LocalDownloadFile::Mode::Create);
    if (opened) return true;
    iButtons = moreItems ? 262 : 258;
    iSystemError = file.Error();
    iLastError = LocalDownloadFile::IsDiskFull(iSystemError) ? FtpDiskFullErr : FtpFileWriteErr;
    Log("Can't write to the destination file.\r", kStyleWarning);
    return false;
}

std::uint64_t CFtpClient::CountLineBreaks(LocalDownloadFile& file, std::uint64_t count) {
    std::uint64_t breaks = 0;
    for (std::uint64_t at = 0; at < count;) {
        const size_t want = static_cast<size_t>(std::min<std::uint64_t>(count - at, kDataBufferSize));
        const long got = file.ReadAt(at, iDataBuffer, want);
        if (got <= 0) break;
        for (long i = 0; i < got; ++i)
            if (iDataBuffer[i] == '\r' || iDataBuffer[i] == '\n') ++breaks;
        at += static_cast<std::uint64_t>(got);
    }
    return breaks;
}

uint32_t CFtpClient::PermissionTextToMode(const XString& text) {
    if (text.IsNull() || text.Length() < 10 || PrefsDefPerm()) return 0644;
    static const char kLetters[] = "rwxrwxrwx";
    static const uint32_t kBits[] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
    uint32_t mode = 0;
    for (int i = 0; i < 9; ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text.CharAt(i + 1))));
        if (c == kLetters[i]) mode |= kBits[i];
    }
    return mode;
}

// ===== Receiving, for every protocol ===================================================================

bool CFtpClient::AnnounceDownloadSize(std::uint64_t size) {
    if (iFolderCount != 0 || iQuietTransfer) return true;
    iTotalBytes = static_cast<double>(size);
    CFileInfoList announced;
    announced.Add(std::make_unique<FileInfoClass>());
    auto sized = std::make_unique<FileInfoClass>();
    sized->iSize = size;
    announced.Add(std::move(sized));
    if (Ask(FtpSetSize, iButtons, &announced) == kAnswerStop) {
        iLastError = FtpSetSize;
        return false;
    }
    iLastError = FtpNoErr;
    return true;
}

CFtpClient::ReceiveMarks CFtpClient::StartReceiveMarks(LocalDownloadFile& file, std::uint64_t size,
                                                       std::uint64_t compareAt, std::uint64_t compareLeft) {
    ReceiveMarks marks;
    marks.compareAt = compareAt;
    marks.compareLeft = compareLeft;
    marks.fileMarked = static_cast<double>(size) > kProgressMarkSize;
    if (marks.fileMarked) SetFinderDownloadProgress(file.WritingPath().constData(), 0);
    return marks;
}

void CFtpClient::EndReceiveMarks(LocalDownloadFile& file, const ReceiveMarks& marks) {
    if (marks.fileMarked) ClearFinderDownloadProgress(file.WritingPath().constData());
}

bool CFtpClient::TakeOverlap(LocalDownloadFile& file, ReceiveMarks& marks, const char*& bytes,
                             size_t& length) {
    char local[kResumeOverlap];
    while (marks.compareLeft > 0 && length > 0) {
        const size_t n =
            static_cast<size_t>(std::min<std::uint64_t>({marks.compareLeft, length, sizeof local}));
        if (file.ReadAt(marks.compareAt, local, n) != static_cast<long>(n) ||
            std::memcmp(local, bytes, n) != 0)
            return false;
        bytes += n;
        length -= n;
        marks.compareLeft -= n;
        marks.compareAt += n;
    }
    return true;
}

void CFtpClient::CountReceived(long got, std::uint64_t size) {
    if (size > 0 || iInFolderMode) {
        SendProgress(got, static_cast<std::int64_t>(size), true);
    } else {
        // Without a size the channel reports the rate alone; the counts are kept here.
        iBytesDone += static_cast<double>(got);
        iFileBytesDone += static_cast<double>(got);
        SendProgress(0, 0, true);
    }
}

void CFtpClient::MoveReceiveMarks(LocalDownloadFile& file, std::uint64_t size, ReceiveMarks& marks) {
    if (marks.fileMarked) {
        const double fraction = iFileBytesDone / static_cast<double>(size);
        if (fraction - marks.fileMark >= kMarkStep) {
            marks.fileMark = fraction;
            SetFinderDownloadProgress(file.WritingPath().constData(), fraction);
        }
    }
    if (iFolderTotal > 0) {
        const double fraction = iBytesDone / iFolderTotal;
        if (fraction - marks.folderMark >= kMarkStep) {
            marks.folderMark = fraction;
            SetFinderDownloadProgress(iFolderMarkPath.constData(), fraction);
        }
    }
}

// ===== One file ========================================================================================

bool CFtpClient::RetrieveFile(const XString& remoteName, const QString& localName, const QString& localFolder,
                              const XString& permissions, std::uint64_t size, bool moreItems,
                              const UTCDateTime& remoteDate, const XString& reconnectFolder, bool truncate,
                              bool resume) {
    if (!AnnounceDownloadSize(size)) return false;

    QString path;
    bool resuming = resume;
    bool replacing = truncate;
    const int go = ConfirmDownloadTarget(localName, localFolder, &path, moreItems, size, remoteDate,
                                         &resuming, &replacing);
    if (go == 255) return false;
    if (go == 0) {
        iLastError = FtpNoErr;
        return true;
    }

    // The transfer type of this file.
    const bool textName = HasTextExtensionText(iTypePatterns[0], remoteName.CStr());
    const bool text = iTransferMode == 'X' ? textName : iTransferMode == 'A';

    // A new file from the start: the server readies the data connection while the file is made
    // here. Only where nothing else goes out before the data connection is opened.
    const bool absent = !resuming && !replacing;
    if (absent && iIsFtp && iPretState == Capability::No && iTransferType == (text ? 'A' : 'I'))
        SendPassiveAhead();

    LocalDownloadFile file;
    if (!OpenForResume(file, path, resuming, moreItems, absent)) return false;
    const bool resumed = file.OpenedMode() == LocalDownloadFile::Mode::Resume;
    const std::uint64_t base = resumed ? file.Base() : 0;
    const bool textMarks = text || (iAutoType && textName);
    if (!iQuietTransfer) SendStatusText(kMsgStatusText, DecodeRemoteName(remoteName.CStr()));
    auto abandonCreated = [&]() {
        const int error = iLastError;
        file.Abandon(false, false);
        iLastError = error;
    };
    if (iIsFtp && !SetTransferType(text)) {
        if (IsStopping() || !RestoreConnection(&reconnectFolder) || !SetTransferType(text)) {
            abandonCreated();
            return false;
        }
    }

    std::uint64_t offset = base > kResumeOverlap ? base - kResumeOverlap : 0;
    const std::uint64_t checkStart = offset;
    if (text && offset > 0) offset += CountLineBreaks(file, offset);

    // RETR, once more around a reconnect when the connection failed or the refusal may pass.
    if (iIsFtp) CheckPretNeeded();
    bool open = OpenDataConnection("RETR", remoteName.CStr(), iPretState == Capability::Yes, offset);
    if (!open) {
        DrainTransferReply();
        const FtpReply refusal = iReply;
        const int error = iLastError;
        const bool permanent = error == FtpReplyErr && (iReply.iClass == 5 || iReply.iCode == 0);
        if (!IsStopping() && !permanent && (IsConnectionError(error) || error == FtpReplyErr) &&
            RestoreConnection(&reconnectFolder) && (!iIsFtp || SetTransferType(text))) {
            open = OpenDataConnection("RETR", remoteName.CStr(), iPretState == Capability::Yes, offset);
            if (!open) DrainTransferReply();
        }
        if (!open) {
            CloseDataConnection();
            const bool stopping = IsStopping();
            const int kept = iLastError;
            // A file made for this attempt goes; a partial file being resumed stays as it was.
            file.Abandon(false, false);
            if (stopping) {
                iLastError = kept;
            } else {
                iLastError = FtpRefusedFile;
                iReply = refusal.iCode != 0 || error == FtpReplyErr ? refusal : iReply;
            }
            return false;
        }
    }

    const bool restRefused = iLastError == FtpRESTNotSupp;
    const std::uint64_t streamStart = restRefused ? 0 : offset;
    iFileBytesDone = 0;
    AddBytesDone(static_cast<std::int64_t>(streamStart));
    iLastError = FtpNoErr;
    ReceiveMarks marks = StartReceiveMarks(file, size, checkStart, resumed ? base - checkStart : 0);

    bool mismatch = false;
    // The local position the stream starts at: the overlap's start, or 0 when REST was refused.
    const bool received = ReceiveIntoFile(file, marks, size, restRefused ? 0 : checkStart, text, &mismatch);
    // The file stays open until it is finished: a full disk cuts a resumed file back through it.
    const bool failed = !received;
    EndReceiveMarks(file, marks);

    // The server's side: its completion reply must be a success.
    bool remoteOk = false;
    if (iLastError == FtpRecvErr || iLastError == FtpClosedErr) {
        CloseDataConnection();
    } else {
        const int localError = iLastError;
        const bool stopping = IsStopping();
        const bool abort = failed || stopping;
        // Cut short: the data connection goes first, then ABOR (see FinishDataTransfer).
        const bool finished = FinishDataTransfer(abort, abort ? 10 : 0, true);
        remoteOk = finished && iLastError == FtpNoErr && !abort;
        // A local failure stands as the item's error; an abort that did not end cleanly means
        // the list cannot go on.
        if (failed && !finished && (iLastError == FtpAbortErr || IsConnectionError(iLastError)))
            iStoppedWhileFailing = true;
        if (failed) iLastError = localError;
    }
    if (remoteOk && !failed && !text && size > 0 && static_cast<std::uint64_t>(iFileBytesDone) < size) {
        // The server called the transfer complete, but bytes are missing.
        iLastError = FtpFileIncompl;
        remoteOk = false;
    }

    FinishDownload(file, remoteName, size, failed, mismatch, textMarks, permissions, remoteDate, moreItems);
    return !failed && remoteOk && iLastError == FtpNoErr;
}

bool CFtpClient::ReceiveIntoFile(LocalDownloadFile& file, ReceiveMarks& marks, std::uint64_t size,
                                 std::uint64_t streamStart, bool text, bool* mismatch) {
    *mismatch = false;
    // Bytes the stream repeats before the overlap (a server that refused REST starts at 0); the
    // overlap itself must equal the local file's last bytes.
    std::uint64_t skip = marks.compareAt > streamStart ? marks.compareAt - streamStart : 0;
    const char eol = PrefsUnixLineEnds() ? '\n' : '\r';
    iHeldCR = false;

    for (;;) {
        // Text chunks are received one byte in, to leave room for the line end a held CR owes.
        const size_t lead = text ? 1 : 0;
        const long got = ReceiveData(lead);
        if (got <= 0) break;
        char* bytes = iDataBuffer + lead;
        size_t length = static_cast<size_t>(got);
        if (text) {
            const bool owesLineEnd = iHeldCR && bytes[0] != '\n';
            iHeldCR = false;
            length = ConvertLineEnds(bytes, length, eol, &iHeldCR);
            if (owesLineEnd) {
                *--bytes = eol;
                ++length;
            }
        }
        if (skip > 0) {
            const size_t n = static_cast<size_t>(std::min<std::uint64_t>(skip, length));
            bytes += n;
            length -= n;
            skip -= n;
        }
        const char* kept = bytes;
        if (!TakeOverlap(file, marks, kept, length)) {
            *mismatch = true;
            return false;
        }
        if (length > 0 && !file.Write(kept, length)) return false;
        CountReceived(got, size);
        MoveReceiveMarks(file, size, marks);
        // A read that brought data still carries a stop: data that keeps flowing never lets the
        // receive wait, where stops are otherwise noticed.
        if (IsStopping()) break;
    }
    if (iLastError != FtpNoErr) return true;
    // The data ended inside the overlap: the remote file is shorter than the local part.
    if (marks.compareLeft > 0) {
        *mismatch = true;
        return false;
    }
    if (text && iHeldCR) {
        iHeldCR = false;
        if (!file.Write(&eol, 1)) return false;
    }
    return true;
}

void CFtpClient::FinishDownload(LocalDownloadFile& file, const XString& remoteName, std::uint64_t size,
                                bool failed, bool resumeMismatch, bool text, const XString& permissions,
                                const UTCDateTime& remoteDate, bool moreItems) {
    const auto done = static_cast<std::uint64_t>(std::max(0.0, iFileBytesDone));
    const QByteArray shown = DecodeRemoteName(remoteName.CStr()).toUtf8();
    bool diskFull = false;
    if (failed && iLastError != FtpDiscErr && iLastError != FtpUserErr && iLastError != FtpAbortErr) {
        if (resumeMismatch) {
            iButtons = kAnswerYes | kAnswerStop | kAnswerSkip;
            iLastError = FtpResumeDiffErr;
            iBytesDone = std::max(0.0, iBytesDone - iFileBytesDone);
            iUnmovedBytes = std::min(iUnmovedBytes, iBytesDone);
        } else {
            iButtons = 258 | (moreItems ? 4 : 0);
            iSystemError = file.Error();
            diskFull = LocalDownloadFile::IsDiskFull(iSystemError);
            iLastError = diskFull ? FtpDiskFullErr : FtpFileWriteErr;
            XString line(std::strerror(iSystemError));
            line.AppendChar('\r');
            Log(line.CStr(), kStyleWarning);
        }
    }

    bool complete = !failed && iLastError == FtpNoErr;
    if (complete) {
        const QByteArray writing = file.WritingPath();
        // A file this download created carries no mark of a partial one.
        if (file.OpenedMode() != LocalDownloadFile::Mode::Create) ClearPartialFileType(writing.constData());
        // A mode from the server never grants more than this user's own files get.
        file.SetMode(PermissionTextToMode(permissions) & ~LocalDownloadFile::ProcessUmask());
        if (text) SetFileTypeCreator(writing.constData(), PrefsTxtTyp(), PrefsTxtCre());
        if (PrefsPresDate() && remoteDate.Seconds() != 0) file.SetModificationDate(remoteDate);
        if (!file.Commit()) {
            iSystemError = file.Error();
            iLastError = FtpFileWriteErr;
            file.Abandon(false, false);
            complete = false;
        } else if (!IsStopping()) {
            // A finished file is reported no oftener than items are (a tree of small files would
            // otherwise hand the main thread one message per file); the last one of a list always.
            iLastProgress = 0;
            if (!moreItems) iLastItemProgress = 0;
            SendProgress(0, static_cast<std::int64_t>(size), true);
        }
    } else {
        // An item that stood there before stays as it was; a new file keeps what came, marked, so
        // that it can be resumed (not on a full disk, where it would only take the room).
        const bool resumed = file.OpenedMode() == LocalDownloadFile::Mode::Resume;
        const bool keep = !diskFull && !resumeMismatch;
        const bool created = file.OpenedMode() == LocalDownloadFile::Mode::Create;
        const bool leftPartial = (created && keep && file.Written() > 0) || resumed;
        file.Abandon(keep, diskFull);
        if (leftPartial) {
            const QByteArray path = QFile::encodeName(file.Path());
            SetFileTypeCreator(path.constData(), kPartialFileType, FourCharCode("Mrlu"));
        }
    }

    if (done >= size || text)
        LogFormat(kStyleNotice, "Received %llu B (%s)\r", static_cast<unsigned long long>(done),
                  shown.constData());
    else
        LogFormat(kStyleWarning, "Received %llu B of %llu B (%s).\r", static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(size), shown.constData());
    // FTP keeps the server's completion reply for the history record; the other protocols have
    // none, and record this instead.
    if (!iIsFtp && complete) {
        char line[1024];
        std::snprintf(line, sizeof line, " Received %llu B of %llu B (%s).",
                      static_cast<unsigned long long>(done), static_cast<unsigned long long>(size),
                      shown.constData());
        iReply.SetText(line);
    }
}
