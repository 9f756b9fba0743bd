// Reads a local folder on a worker thread, so that a folder of a hundred thousand items does
// not hold up the window. The finished listing is handed to the main thread as a message (the
// list moves there whole); nothing is shared while the worker reads. A newer start or the
// owner's going away makes an unfinished read's result be dropped.
#pragma once

#include "engine/core/CThread.h"
#include "engine/records/CFileInfoList.h"
#include "local/LocalFolderReader.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class CLocalLister : public CThread {
public:
    // On the main thread: the listing (null when the folder could not be read) and the folder.
    using Delivery = std::function<void(std::shared_ptr<CFileInfoList> list, const QString& folder)>;
    // Runs on the worker on the finished listing (to order it, say); touches nothing else.
    using Preparation = std::function<std::shared_ptr<CFileInfoList>(std::shared_ptr<CFileInfoList>)>;

    CLocalLister() = default;
    ~CLocalLister() override = default;

    // Starts reading; false while an earlier read of this object runs (an owner that reads
    // again makes a new lister and lets go of the old one, whose result is then dropped).
    bool StartReading(const QString& folder, const LocalFolderReader::Options& options, Delivery delivery,
                      Preparation preparation = {});
    // Drops the result of the read in progress.
    void Cancel();

protected:
    void Run() override;
    void Shutdown() override;

private:
    // Each start gets a ticket; only the newest ticket's result is delivered.
    std::shared_ptr<std::atomic<unsigned>> iTicket = std::make_shared<std::atomic<unsigned>>(0);
    std::atomic<bool> iStop{false};
    // Handed to the worker at the start; the worker's own copies.
    QString iFolder;
    LocalFolderReader::Options iOptions;
    Delivery iDelivery;
    Preparation iPreparation;
    unsigned iMyTicket = 0;
};
