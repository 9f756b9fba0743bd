// Runs a fuzz target's entry point once on each saved input, without libFuzzer: the committed
// corpus replayed in the sanitizer build of `make test`, so that an input that once crashed a
// parser (kept in fuzz/corpus/<target>/) fails the run if the fault comes back.
// Usage: <target>_replay FILE_OR_FOLDER...
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool Replay(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "replay: cannot read %s\n", qPrintable(path));
        return false;
    }
    // A copy of exactly the file's bytes, so that a read past the end is seen as one.
    const QByteArray bytes = file.readAll();
    std::vector<uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.data(), input.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    int replayed = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const QString given = QString::fromLocal8Bit(argv[i]);
        QStringList files;
        if (QFileInfo(given).isDir()) {
            const QDir folder(given);
            for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name))
                files << folder.filePath(name);
        } else {
            files << given;
        }
        if (files.isEmpty()) {
            std::fprintf(stderr, "replay: no inputs in %s\n", qPrintable(given));
            ok = false;
        }
        for (const QString& path : files) {
            std::printf("replay: %s\n", qPrintable(path));
            std::fflush(stdout);
            ok = Replay(path) && ok;
            ++replayed;
        }
    }
    std::printf("replay: %d inputs\n", replayed);
    return ok ? 0 : 1;
}
