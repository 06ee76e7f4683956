// The database index file reader as the viewer's open path calls it: the input written as a .vqx
// in a folder of its own and read by CDatabaseIndexFile::Read. Beyond not crashing, whatever it
// accepts must stay inside that folder.
#include <cstdlib>

#include <QString>

#include "tests/fuzz/fuzz_target.h"
#include "viewer/database_index_file.h"

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

bool Inside(const QString& path, const QString& folder) {
    return path.startsWith(folder) && CDatabaseIndexFile::IsConfinedName(path.mid(folder.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        const std::string f = fuzz::WorkFolder() + "export/";
        std::filesystem::create_directories(f);
        return f;
    }();
    const std::string path = folder + "export.vqx";
    fuzz::WriteBytes(path, data, size);
    const QString qfolder = QString::fromStdString(folder);
    CDatabaseIndexFile file;
    if (file.Read(QString::fromStdString(path)) != CDatabaseIndexFile::kRead) {
        Require(file.basePaths.empty() && file.audio.empty());
        return 0;
    }
    for (const QString& base : file.basePaths)
        Require(base.isEmpty() || Inside(base, qfolder));
    const QString wave = QStringLiteral("wave://nothing@");
    for (const CDatabaseIndexFile::AudioEntry& entry : file.audio) {
        Require(Inside(entry.key, qfolder));
        Require(entry.address.startsWith(wave));
        const qsizetype comma = entry.address.indexOf(QLatin1Char(','));
        Require(comma >= 0 && Inside(entry.address.mid(comma + 1), qfolder));
    }
    return 0;
}
