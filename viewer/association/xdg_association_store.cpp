/*
 * Keeps a file type's association in the text files that freedesktop.org desktops read. Reads
 * start from the glob tables to find the MIME type, go through the mimeapps lists to a desktop id,
 * and end at that id's desktop file and its Exec line. Writes produce the type package, the merged
 * user list and the desktop file, and run the matching database tool. The desktop tool waits for
 * NotifyChanged, which acts only after WriteProgId. Failed writes and tool runs leave their text
 * in lastError_.
 */
#include "viewer/association/xdg_association_store.h"

#include "viewer/association/desktop_entry_text.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. RunTool passes it on, so the tools see the same
// XDG variables as this process.
extern char** environ;

namespace {

const char* const kDesktopGroup = "Desktop Entry";
const char* const kDefaultGroup = "Default Applications";
const char* const kAddedGroup = "Added Associations";
const char* const kRemovedGroup = "Removed Associations";

// An unset, empty or relative variable gives an empty string, which FromEnvironment takes as the
// sign to use the default folder.
QString EnvPath(const char* name) {
    const QString value = QString::fromLocal8Bit(qgetenv(name));
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

// Relative parts are dropped one by one and the fallback applies only when none is left:
// "/a:b:/c/" gives "/a" and "/c".
QStringList EnvPathList(const char* name, const QStringList& fallback) {
    QStringList paths;
    for (const QString& part :
         QString::fromLocal8Bit(qgetenv(name)).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(part))
            paths << QDir::cleanPath(part);
    return paths.isEmpty() ? fallback : paths;
}

QString XmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

// Reads a text file; nothing when it does not exist; *failed when it exists but cannot be read.
std::optional<QString> ReadText(const QString& path, bool* failed = nullptr) {
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        if (failed)
            *failed = true;
        return std::nullopt;
    }
    // An empty file gives an empty text, which callers can tell from the missing value of an
    // absent file.
    return QString::fromUtf8(file.readAll());
}

// Puts the desktop id first in a list value of a group, keeping the other ids in their order.
void PutFirst(KeyFileText& file, const QString& group, const QString& key, const QString& id) {
    // Removing the id before prepending it keeps it from appearing twice: putting a first in
    // "b;a;c" gives "a;b;c", and a second run changes nothing.
    QStringList ids = desktopentry::SplitList(file.Value(group, key).value_or(QString()));
    ids.removeAll(id);
    ids.prepend(id);
    file.SetValue(group, key, desktopentry::JoinList(ids));
}

} // namespace

XdgDirs XdgDirs::FromEnvironment() {
    XdgDirs dirs;
    const QString home = QDir::homePath();
    dirs.dataHome = EnvPath("XDG_DATA_HOME");
    if (dirs.dataHome.isEmpty())
        dirs.dataHome = home + QLatin1String("/.local/share");
    dirs.configHome = EnvPath("XDG_CONFIG_HOME");
    if (dirs.configHome.isEmpty())
        dirs.configHome = home + QLatin1String("/.config");
    dirs.dataDirs =
        EnvPathList("XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
    dirs.configDirs = EnvPathList("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")});
    // The names become the start of list file names, which are lower case: "GNOME" leads to
    // "gnome-mimeapps.list".
    for (const QString& desktop :
         QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        dirs.desktops << desktop.toLower();
    return dirs;
}

XdgAssociationStore::XdgAssociationStore(const XdgDirs& dirs, const QString& mimeType)
    : dirs_(dirs), mimeType_(mimeType) {}

QString XdgAssociationStore::PackagePath(const QString& progId) const {
    return dirs_.dataHome + QLatin1String("/mime/packages/") + progId + QLatin1String(".xml");
}

QString XdgAssociationStore::DesktopFilePath(const QString& progId) const {
    return dirs_.dataHome + QLatin1String("/applications/") + progId + QLatin1String(".desktop");
}

QString XdgAssociationStore::MimeAppsPath() const {
    return dirs_.configHome + QLatin1String("/mimeapps.list");
}

// The heaviest matching glob over all folders wins. The comparison is strict, so at equal weight
// the earlier line stays, and with it the user's folder before the system's. With weights 50, 80
// and 80 the second line decides.
QString XdgAssociationStore::TypeOfExtension(const QString& extension) const {
    const QString pattern = (QLatin1Char('*') + extension);
    QString best;
    // Starts below zero so that a glob of weight 0 can still match.
    int bestWeight = -1;
    for (const QString& base : QStringList{dirs_.dataHome} + dirs_.dataDirs) {
        const std::optional<QString> text = ReadText(base + QLatin1String("/mime/globs2"));
        if (!text)
            continue;
        for (const QString& line : text->split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1Char('#')))
                continue;
            // weight:type:glob[:flags]
            const QStringList fields = line.split(QLatin1Char(':'));
            if (fields.size() < 3)
                continue;
            // Globs match in any letter case unless the optional fourth field lists the flag "cs".
            const bool caseSensitive =
                fields.size() > 3 && fields[3].split(QLatin1Char(',')).contains(QLatin1String("cs"));
            const bool match =
                caseSensitive ? fields[2] == pattern : fields[2].compare(pattern, Qt::CaseInsensitive) == 0;
            const int weight = fields[0].toInt();
            if (match && weight > bestWeight) {
                best = fields[1];
                bestWeight = weight;
            }
        }
    }
    return best;
}

QString XdgAssociationStore::FindDesktopFile(const QString& desktopId) const {
    for (const QString& base : QStringList{dirs_.dataHome} + dirs_.dataDirs) {
        const QString folder = base + QLatin1String("/applications");
        QString path = folder + QLatin1Char('/') + desktopId;
        if (!QFileInfo(path).isFile()) {
            path.clear();
            // An id names a file in a subfolder with its '/' written as '-'.
            if (desktopId.contains(QLatin1Char('-'))) {
                // The id "a-b.desktop" may stand for "a/b.desktop", and where the '-' was a '/'
                // cannot be told from the id. So each desktop file below the folder is turned into
                // its id and compared. The walk is skipped for ids without '-', which can only
                // name a file directly in the folder.
                QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files,
                                QDirIterator::Subdirectories);
                while (it.hasNext()) {
                    const QString candidate = it.next();
                    if (QDir(folder).relativeFilePath(candidate).replace(QLatin1Char('/'),
                                                                         QLatin1Char('-')) == desktopId) {
                        path = candidate;
                        break;
                    }
                }
            }
            // Only a folder that holds no file for the id passes the search on to the next one.
            if (path.isEmpty())
                continue;
        }
        // The first file of an id decides, even when it hides the id from the folders after it.
        const KeyFileText entry(ReadText(path).value_or(QString()));
        if (entry.Value(QLatin1String(kDesktopGroup), QStringLiteral("Hidden")) == QLatin1String("true"))
            return {};
        return path;
    }
    return {};
}

// Missing means that no glob covers the extension. An empty present value means that the extension
// is known but belongs to another type, or that no installed application is its default. Otherwise
// the value is the desktop id without its ".desktop" ending, the form that WriteExtension and
// ReadOpenCommand take.
StoredText XdgAssociationStore::ReadExtensionProgId(const QString& extension) {
    const QString type = TypeOfExtension(extension);
    if (type.isEmpty())
        return StoredText::Missing();
    if (type != mimeType_)
        return StoredText::Present(QString());
    QStringList lists;
    // Adds one folder's lists in order of precedence. With the desktops "x" and "y" that is
    // x-mimeapps.list, y-mimeapps.list, then mimeapps.list. The calls below set the order of the
    // folders: user configuration, system configuration, user data, system data.
    const auto addLists = [&](const QString& folder) {
        for (const QString& desktop : dirs_.desktops)
            lists << folder + QLatin1Char('/') + desktop + QLatin1String("-mimeapps.list");
        lists << folder + QLatin1String("/mimeapps.list");
    };
    addLists(dirs_.configHome);
    for (const QString& dir : dirs_.configDirs)
        addLists(dir);
    addLists(dirs_.dataHome + QLatin1String("/applications"));
    for (const QString& dir : dirs_.dataDirs)
        addLists(dir + QLatin1String("/applications"));
    for (const QString& path : lists) {
        const std::optional<QString> text = ReadText(path);
        if (!text)
            continue;
        const std::optional<QString> value =
            KeyFileText(*text).Value(QLatin1String(kDefaultGroup), mimeType_);
        // A list without a default for this type does not end the search; the next list is asked.
        if (!value)
            continue;
        // The first listed application that is installed is the default.
        for (const QString& id : desktopentry::SplitList(*value)) {
            // Ids whose desktop file is absent or hidden are passed over. When a whole list names
            // only such ids, the search goes on with the next list.
            if (FindDesktopFile(id).isEmpty())
                continue;
            QString progId = id;
            // The ending has 8 characters, the dot included.
            if (progId.endsWith(QLatin1String(".desktop")))
                progId.chop(8);
            return StoredText::Present(progId);
        }
    }
    return StoredText::Present(QString());
}

// Missing covers both an absent or hidden desktop file and one without an Exec key. An Exec line
// that cannot be split into arguments is reported as unreadable, with its length and EINVAL.
StoredText XdgAssociationStore::ReadOpenCommand(const QString& progId) {
    const QString path = FindDesktopFile(progId + QLatin1String(".desktop"));
    if (path.isEmpty())
        return StoredText::Missing();
    const std::optional<QString> exec = KeyFileText(ReadText(path).value_or(QString()))
                                            .Value(QLatin1String(kDesktopGroup), QStringLiteral("Exec"));
    if (!exec)
        return StoredText::Missing();
    // Two layers are undone in the reverse order of WriteProgId: first the string escapes of the
    // file format, then the quoting of the Exec arguments.
    const std::optional<QStringList> arguments = desktopentry::SplitExec(desktopentry::UnescapeString(*exec));
    if (!arguments)
        return StoredText::Unreadable(static_cast<int>(exec->size()), EINVAL);
    QStringList quoted;
    // Quotes go round each argument, needed or not, so the result does not depend on how the
    // desktop file quoted them: the arguments a b and c become "a b" "c".
    for (const QString& argument : *arguments)
        quoted << QLatin1Char('"') + argument + QLatin1Char('"');
    return StoredText::Present(quoted.join(QLatin1Char(' ')));
}

// An empty result means that the program can be registered. The refusal is returned and not
// stored, so lastError_ stays as it was.
QString XdgAssociationStore::RefusalFor(const QString& executable) const {
    const QString lead = QStringLiteral("cannot register the program \"%1\": ").arg(executable);
    if (!QDir::isAbsolutePath(executable))
        return lead + QLatin1String("it is no absolute path");
    const QString unwritable = desktopentry::UnwritableInExec(executable);
    if (!unwritable.isEmpty())
        return lead + unwritable;
    // Launchers drop an entry whose program path holds a field code.
    if (executable.contains(QLatin1Char('%')))
        return lead + QLatin1String("it holds '%', which desktop launchers do not accept in a program path");
    return {};
}

bool XdgAssociationStore::WriteFile(const QString& path, const QString& text) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        lastError_ = QStringLiteral("cannot create the folder of %1").arg(path);
        return false;
    }
    // Written beside and renamed over, so a full disk never leaves half a file.
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    // Stops at the first step that fails. Only commit puts the new text under the final name; when
    // it is not reached, the QSaveFile discards its temporary file and the old file stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        lastError_ = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Runs a tool with the folder as its one argument and waits for it to end, so the caller is
// blocked meanwhile. The program is started directly and no shell reads the folder name, so spaces
// in it need no quoting.
bool XdgAssociationStore::RunTool(const char* tool, const QString& folder) {
    const QByteArray folderBytes = QFile::encodeName(folder);
    char* argv[] = {const_cast<char*>(tool), const_cast<char*>(folderBytes.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is the tool's standard output, which is dropped; its standard error still goes
    // where ours goes.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, tool, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself and does not report through errno.
    if (error == ENOENT)
        return true; // not installed: the desktop reads the files directly
    if (error != 0) {
        lastError_ = QStringLiteral("cannot start %1: %2")
                         .arg(QLatin1String(tool), QString::fromLocal8Bit(strerror(error)));
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal may interrupt the wait while the tool still runs, so EINTR waits again; any
        // other error means that its exit status cannot be had.
        if (errno != EINTR) {
            lastError_ = QStringLiteral("lost %1").arg(QLatin1String(tool));
            return false;
        }
    }
    // The exit code has a meaning only after a normal exit, so that is tested first. A tool ended
    // by a signal counts as failed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        lastError_ = QStringLiteral("%1 %2 failed").arg(QLatin1String(tool), folder);
        return false;
    }
    return true;
}

bool XdgAssociationStore::WriteExtension(const QString& extension, const QString& progId,
                                         const QString& description) {
    // The arguments are put in by a single arg call, so a "%1" inside a description stays text.
    // Each is escaped first because '<' or '&' would break the XML.
    const QString package =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                       "  <mime-type type=\"%1\">\n"
                       "    <comment>%2</comment>\n"
                       "    <sub-class-of type=\"application/xml\"/>\n"
                       "    <glob pattern=\"*%3\"/>\n"
                       "  </mime-type>\n"
                       "</mime-info>\n")
            .arg(XmlEscaped(mimeType_), XmlEscaped(description), XmlEscaped(extension));
    // The tool runs only after the package is written. A failure here is remembered, but the
    // user's list is still updated below.
    bool ok = WriteFile(PackagePath(progId), package) &&
              RunTool("update-mime-database", dirs_.dataHome + QLatin1String("/mime"));

    // The user's list is merged, never replaced: other types, other applications, comments stay.
    bool unreadable = false;
    const std::optional<QString> old = ReadText(MimeAppsPath(), &unreadable);
    // A list that exists but cannot be read must stop the method: going on with an empty text
    // would overwrite the user's other entries. An absent list is fine and starts empty.
    if (unreadable) {
        lastError_ = QStringLiteral("cannot read %1; left unchanged").arg(MimeAppsPath());
        return false;
    }
    KeyFileText list(old.value_or(QString()));
    const QString id = progId + QLatin1String(".desktop");
    PutFirst(list, QLatin1String(kDefaultGroup), mimeType_, id);
    PutFirst(list, QLatin1String(kAddedGroup), mimeType_, id);
    // The id must also leave the removed group, where it would contradict the association just
    // added. The key goes with its last id, so no empty value stays behind.
    if (const std::optional<QString> removed = list.Value(QLatin1String(kRemovedGroup), mimeType_)) {
        QStringList ids = desktopentry::SplitList(*removed);
        ids.removeAll(id);
        if (ids.isEmpty())
            list.RemoveKey(QLatin1String(kRemovedGroup), mimeType_);
        else
            list.SetValue(QLatin1String(kRemovedGroup), mimeType_, desktopentry::JoinList(ids));
    }
    // WriteFile stands first so that it runs even when ok is already false. When both parts fail,
    // lastError_ tells of this one.
    ok = WriteFile(MimeAppsPath(), list.Text()) && ok;
    return ok;
}

bool XdgAssociationStore::WriteProgId(const QString& progId, const QString& description,
                                      const QString& executable, const QString& icon) {
    using desktopentry::EscapeString;
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\n");
    text += QLatin1String("Name=") + EscapeString(description) + QLatin1Char('\n');
    text += QLatin1String("Comment=") + EscapeString(description) + QLatin1Char('\n');
    // The path is quoted as an argument first and the whole value escaped for the file afterwards.
    // The %f stays outside the quotes, as launchers replace it with the file to open.
    text += QLatin1String("Exec=") +
            EscapeString(desktopentry::QuoteExecArgument(executable) + QLatin1String(" %f")) +
            QLatin1Char('\n');
    text += QLatin1String("MimeType=") + desktopentry::JoinList({mimeType_}) + QLatin1Char('\n');
    text += QLatin1String("NoDisplay=true\nTerminal=false\n");
    // "<file>,-<id>" names an icon resource inside a program file, which has no meaning here.
    static const QRegularExpression resource(QStringLiteral(",-?\\d+$"));
    // An icon text such as "/opt/a,-146" matches and gets no Icon line, while "/opt/a.png" does.
    if (!icon.isEmpty() && !resource.match(icon).hasMatch())
        text += QLatin1String("Icon=") + EscapeString(icon) + QLatin1Char('\n');
    // Set whatever the outcome of the write, so the next NotifyChanged runs the tool.
    desktopFileWritten_ = true;
    return WriteFile(DesktopFilePath(progId), text);
}

bool XdgAssociationStore::NotifyChanged() {
    if (!desktopFileWritten_)
        return true;
    // Cleared before the tool runs, so one WriteProgId leads to at most one run, and a further
    // call returns true at once.
    desktopFileWritten_ = false;
    return RunTool("update-desktop-database", dirs_.dataHome + QLatin1String("/applications"));
}
