/*
 * Checks export folders and file names, and creates missing folders. ValidateFolderPath rejects
 * bad text before it touches the disk, then relies on CreateDirectoryRecursive. The length checks
 * measure UTF-8 bytes, not QString characters, and build the full path through JoinExportPath just
 * as a caller would.
 */
#include "export/export_paths.h"

#include <QDir>
#include <QFileInfo>

#include <climits>

namespace {

int Utf8Bytes(const QString& text) { return static_cast<int>(text.toUtf8().size()); }

bool IsDirectory(const QString& path) { return QFileInfo(path).isDir(); }

bool MakeOne(const QString& path) { return QDir().mkdir(path); }

} // namespace

int ValidateFolderPath(const QString& folder) {
    if (folder.isEmpty())
        return -1;
    for (int i = 0; i < folder.size(); ++i) {
        const QChar c = folder[i];
        // A colon in second place stays allowed as a drive letter's is on other systems.
        if (c == '\\' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|' ||
            (c == ':' && i != 1) || c == QChar(0))
            return -2;
    }
    // Validation has a side effect: a valid but missing folder exists afterwards.
    if (!IsDirectory(folder)) {
        CreateDirectoryRecursive(folder);
        if (!IsDirectory(folder))
            return -3;
    }
    return 0;
}

bool CreateDirectoryRecursive(const QString& path) {
    if (MakeOne(path) || IsDirectory(path))
        return true;
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const int slash = trimmed.lastIndexOf('/');
    // No parent is left to create: the path is a bare relative name or sits directly under the
    // root, so the recursion ends.
    if (slash <= 0)
        return false;
    // The result is ignored because the last line decides. For /a/b/c with only /a present, this
    // makes /a/b, then c is tried again.
    CreateDirectoryRecursive(trimmed.left(slash));
    return MakeOne(trimmed) || IsDirectory(trimmed);
}

bool HasInvalidFileNameCharacters(const QString& name) {
    for (const QChar c : name)
        if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|' || c == QChar(0))
            return true;
    return false;
}

bool FolderTooLong(const QString& folder) {
    if (Utf8Bytes(folder) > kMaxFolderBytes)
        return true;
    for (const QString& part : folder.split('/'))
        if (Utf8Bytes(part) > kMaxNameBytes)
            return true;
    return false;
}

bool AviFileNameFits(const QString& folder, const QString& name) {
    const int nameBytes = Utf8Bytes(name);
    // The 18-byte suffix is the tighter limit: a name of 237 bytes passes, 238 fails.
    if (nameBytes + 4 > kMaxNameBytes || nameBytes + kLongestDerivedSuffixBytes > kMaxNameBytes)
        return false;
    // Strictly less, as PATH_MAX counts the terminating zero.
    return Utf8Bytes(JoinExportPath(folder, name + QStringLiteral(".avi"))) < PATH_MAX;
}

QString JoinExportPath(const QString& folder, const QString& fileName) {
    if (folder.isEmpty() || folder.endsWith('/'))
        return folder + fileName;
    return folder + '/' + fileName;
}
