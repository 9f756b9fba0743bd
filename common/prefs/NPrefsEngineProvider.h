// What the preference model hands the engine: the settings the engine reads, kept as one
// immutable snapshot that the model replaces on the main thread and worker threads read.
#pragma once

#include "engine/core/PrefsAccessors.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// A getter locks just long enough to copy the shared pointer, then reads its field from that copy.
// Each call takes its own snapshot, so TxtCre() followed by TxtTyp() may answer from two different
// publishes.
class NPrefsEngineProvider final : public PrefsProvider {
public:
    // These defaults answer the getters until the first Publish(). A publish replaces the whole
    // set, so a field the caller leaves unset goes back to its default here, not to the value
    // published before.
    struct Values {
        bool showHidden = true;
        bool showAlias = true;
        bool resolveLinks = false;
        bool defPerm = false;
        bool presDate = true;
        bool preCalcSize = true;
        bool makeDefAct = false;
        bool forceAscii = false;
        int32_t connRetry = 3;
        int32_t connRetryDelay = 20;
        bool followLinks = false;
        bool localLinks = true;
        bool dsStore = true;
        bool linkErrors = false;
        int32_t lineEnd = 2;
        std::string asText;
        std::string defActionFor;
        uint32_t txtCre = 0;
        uint32_t txtTyp = 0;
        bool optTextFiles = false;
    };

    void Publish(Values values);

    bool ShowHidden() const override { return Snapshot()->showHidden; }
    bool ShowAlias() const override { return Snapshot()->showAlias; }
    bool ResolveLinks() const override { return Snapshot()->resolveLinks; }
    bool DefPerm() const override { return Snapshot()->defPerm; }
    bool PresDate() const override { return Snapshot()->presDate; }
    bool PreCalcSize() const override { return Snapshot()->preCalcSize; }
    bool MakeDefAct() const override { return Snapshot()->makeDefAct; }
    bool ForceAscii() const override { return Snapshot()->forceAscii; }
    int32_t ConnRetry() const override { return Snapshot()->connRetry; }
    int32_t ConnRetryDelay() const override { return Snapshot()->connRetryDelay; }
    bool FollowLinks() const override { return Snapshot()->followLinks; }
    bool LocalLinks() const override { return Snapshot()->localLinks; }
    bool DSStore() const override { return Snapshot()->dsStore; }
    bool LinkErrors() const override { return Snapshot()->linkErrors; }
    int32_t LineEnd() const override { return Snapshot()->lineEnd; }
    // Returned by value because the snapshot pointer is a temporary: a reference into it could
    // dangle once a later Publish() drops that snapshot.
    std::string AsText() const override { return Snapshot()->asText; }
    std::string DefActionFor() const override { return Snapshot()->defActionFor; }
    uint32_t TxtCre() const override { return Snapshot()->txtCre; }
    uint32_t TxtTyp() const override { return Snapshot()->txtTyp; }
    bool OptTextFiles() const override { return Snapshot()->optTextFiles; }

private:
    // The returned pointer shares ownership, which keeps the values alive for the caller even if
    // Publish() swaps them out meanwhile.
    std::shared_ptr<const Values> Snapshot() const;

    mutable std::mutex mutex_;
    // Starts non-null, and Publish() swaps in only freshly made objects, so the getters
    // dereference it without a check.
    std::shared_ptr<const Values> values_ = std::make_shared<const Values>();
};
