// Operations that other parts of the engine supply: uploads, the composite commands and the
// server-to-server copy. Until they are there each one fails the same clean
// way (FtpUnknownErr and a transcript line), so a command that needs one ends with a clear
// error instead of a false success.
#include "engine/ftp/CFtpClient.h"

bool CFtpClient::StartReceivingCopy() {
    return NotAvailable("StartReceivingCopy");
}

bool CFtpClient::StartSendingCopy() {
    return NotAvailable("StartSendingCopy");
}
