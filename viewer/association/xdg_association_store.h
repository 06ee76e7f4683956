#pragma once
// The association on a freedesktop.org desktop:
//   extension  -> a shared-mime-info package "<ProgID>.xml" in $XDG_DATA_HOME/mime/packages that
//                 gives "*<extension>" the store's MIME type, then update-mime-database; the
//                 binding is the type's default application in $XDG_CONFIG_HOME/mimeapps.list
//                 ([Default Applications], ours first) and an [Added Associations] entry, both
//                 merged into what the file holds;
//   ProgID     -> the desktop file "<ProgID>.desktop" in $XDG_DATA_HOME/applications with the
//                 names, Exec="<program>" %f and the MIME type, then update-desktop-database.
// The tools run only where they are installed. Reads go through the merged view that desktop
// launchers use (user folders before the system's $XDG_DATA_DIRS / $XDG_CONFIG_DIRS, the
// desktop-specific mimeapps lists before the plain ones); writes go only into the user's folders.
#include "viewer/association/association_store.h"

#include <QString>
#include <QStringList>

// The base folders of the XDG base-directory rules.
struct XdgDirs {
    QString dataHome;       // $XDG_DATA_HOME, default ~/.local/share
    QStringList dataDirs;   // $XDG_DATA_DIRS, default /usr/local/share, /usr/share
    QString configHome;     // $XDG_CONFIG_HOME, default ~/.config
    QStringList configDirs; // $XDG_CONFIG_DIRS, default /etc/xdg
    QStringList desktops;   // $XDG_CURRENT_DESKTOP, lower case

    // From the environment; relative paths there are ignored, as the rules ask.
    static XdgDirs FromEnvironment();
};

class XdgAssociationStore : public AssociationStore {
public:
    XdgAssociationStore(const XdgDirs& dirs, const QString& mimeType);

    StoredText ReadExtensionProgId(const QString& extension) override;
    StoredText ReadOpenCommand(const QString& progId) override;
    QString RefusalFor(const QString& executable) const override;
    bool WriteExtension(const QString& extension, const QString& progId, const QString& description) override;
    bool WriteProgId(const QString& progId, const QString& description, const QString& executable,
                     const QString& icon) override;
    bool NotifyChanged() override;
    QString LastError() const override { return lastError_; }

    // The files this store writes.
    QString PackagePath(const QString& progId) const;
    QString DesktopFilePath(const QString& progId) const;
    QString MimeAppsPath() const;

private:
    // The MIME type that the glob "*<extension>" gives, empty when none does.
    QString TypeOfExtension(const QString& extension) const;
    // The installed desktop file of an id, user folders first; empty when none is (or it is
    // hidden).
    QString FindDesktopFile(const QString& desktopId) const;
    bool WriteFile(const QString& path, const QString& text);
    bool RunTool(const char* tool, const QString& folder);

    XdgDirs dirs_;
    QString mimeType_;
    bool desktopFileWritten_ = false;
    QString lastError_;
};
