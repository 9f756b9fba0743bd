/*
 * Reads one folder on the worker and posts the listing to the main thread, where the delivery
 * runs. StartReading stores the inputs and a ticket before the thread starts, and Run uses them
 * from there. Cancel both raises the ticket and sets the stop flag, so a read is dropped whether
 * it is still going or already posted.
 */
#include "local/CLocalLister.h"

#include "platform/MainThread.h"

bool CLocalLister::StartReading(const QString& folder, const LocalFolderReader::Options& options,
                                Delivery delivery, Preparation preparation) {
    // One read per object: a new read takes a new lister, and the owner lets go of the old one.
    if (IsRunning()) return false;
    // fetch_add answers the old value, so the first start gets ticket 1; a Cancel then makes the
    // counter 2 and result 1 is dropped.
    const unsigned ticket = iTicket->fetch_add(1) + 1;
    iStop.store(false);
    iFolder = folder;
    iOptions = options;
    iOptions.stop = &iStop;
    iDelivery = std::move(delivery);
    iPreparation = std::move(preparation);
    iMyTicket = ticket;
    return Start();
}

void CLocalLister::Cancel() {
    iTicket->fetch_add(1);
    iStop.store(true);
}

void CLocalLister::Shutdown() {
    Cancel();
    CThread::Shutdown();
}

void CLocalLister::Run() {
    auto list = std::make_unique<CFileInfoList>();
    const bool ok = LocalFolderReader::ReadFolder(*list, iFolder, iOptions);
    if (iStop.load()) return;
    std::shared_ptr<CFileInfoList> handed(ok ? list.release() : nullptr);
    if (handed && iPreparation) handed = iPreparation(std::move(handed));
    if (iStop.load()) return;
    // The message captures copies and the shared counter, not this, because the lister may be gone
    // when the main thread gets to it.
    auto ticket = iTicket;
    const unsigned mine = iMyTicket;
    Delivery delivery = iDelivery;
    const QString folder = iFolder;
    MainThread::Post([ticket, mine, delivery, handed, folder]() mutable {
        if (ticket->load() != mine || !delivery) return;
        delivery(std::move(handed), folder);
    });
}
