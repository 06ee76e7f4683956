#pragma once
// The database index file (.vqx) of an export: an XML document naming the export's camera
// databases and their audio files, and whether the export is password-protected.
//
// The file is outside input. It is parsed from memory with no external entity resolved, no
// external DTD loaded and entity expansion limited; a document whose DOCTYPE names an external
// DTD or declares an external entity, or whose entities expand beyond the limit, is refused as
// unreadable. Camera and audio names are confined to the file's folder: a name that is absolute
// or has a ".." component ("/" and "\" both separate folders) is refused for that camera only.
//
// Format: the root element's name is not checked; its first attribute (by position) is the
// protection flag ("True" exactly), its second the key-length parameter (a C decimal integer
// prefix, 0 without digits). Direct element children of the root, in document order:
// "database" (text: the camera's base name) and "audiodatabase" (attribute "time", text: the
// audio file name); other nodes are skipped.
#include <QString>

#include <vector>

class CDatabaseIndexFile {
public:
    enum Result { kRead = 0, kMissing = -2, kUnreadable = -3 };

    struct AudioEntry {
        QString key;     // folder + text up to its last '.': the camera base path it belongs to
        QString address; // "wave://nothing@" + time + "," + folder + text
    };

    // Reads the file; the results below are valid after kRead.
    Result Read(const QString& path);

    // One entry per "database" element, in document order, duplicates kept: folder + text
    // with "\" turned into "/". An empty entry is a camera whose name was refused.
    std::vector<QString> basePaths;
    // One entry per accepted "audiodatabase" element, in document order (a later equal key
    // replaces an earlier one when put into a map).
    std::vector<AudioEntry> audio;
    bool isProtected = false;
    int keyLength = 0;

    // The path up to and including its last "/" or "\"; empty without either.
    static QString FolderOf(const QString& path);
    // A name inside the folder: not absolute (no leading separator, no drive letter) and
    // without a ".." component.
    static bool IsConfinedName(const QString& text);
    // The C decimal conversion of the key-length parameter, clamped to int.
    static int ParseKeyLength(const QString& text);

    // Longest .vqx accepted, in bytes (a real one is a few hundred).
    static constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;
    // Entity expansions allowed per document.
    static constexpr unsigned kEntityExpansionLimit = 100;
};
