#pragma once
// Where file-type associations live. FileTypeRegistrar decides what to check and what to write;
// a store maps that onto one platform's layout: RegistryAssociationStore (the registry layout
// under "Software\Classes\", kept in memory) and XdgAssociationStore (a shared-mime-info package,
// a desktop file and mimeapps.list).
//
// Reads go through the merged view of the user's and the system's associations; writes go only
// into the user's. Stores are used on one thread.
#include <QByteArray>
#include <QString>

#include <optional>

// A text read back from a store.
struct StoredText {
    enum class State {
        Missing,    // the key (extension, ProgID command) does not exist at all
        Unreadable, // it exists but its value is no text (size and error tell why)
        Present,    // text holds the value
    };
    State state = State::Missing;
    QString text;
    int size = 0;  // Unreadable: the stored value's size in characters
    int error = 0; // Unreadable: the store's error code

    static StoredText Missing() { return {}; }
    static StoredText Present(const QString& value) { return {State::Present, value, 0, 0}; }
    static StoredText Unreadable(int size, int error) { return {State::Unreadable, {}, size, error}; }
};

class AssociationStore {
public:
    virtual ~AssociationStore() = default;

    // The ProgID the extension (with its dot) is bound to. Missing: the extension is unknown.
    // Present with a text that is no ProgID (empty) when it is known but bound to nothing usable.
    virtual StoredText ReadExtensionProgId(const QString& extension) = 0;
    // The open command of a ProgID in the command-line form "program" "argument"... (each part
    // in double quotes, one blank between them). Missing: the ProgID has no open command.
    virtual StoredText ReadOpenCommand(const QString& progId) = 0;

    // Why this store cannot write an open command for the executable; empty when it can.
    // Callers ask before they write anything, so a refused path leaves the store unchanged.
    virtual QString RefusalFor(const QString& executable) const = 0;
    // Binds the extension to the ProgID for the current user. False when a write failed; the
    // remaining writes still ran. LastError() then says what failed.
    virtual bool WriteExtension(const QString& extension, const QString& progId,
                                const QString& description) = 0;
    // Writes the ProgID for the current user: its names, its open command for the executable
    // and its icon text. False when a write failed, as above.
    virtual bool WriteProgId(const QString& progId, const QString& description, const QString& executable,
                             const QString& icon) = 0;
    // Tells the desktop that associations changed. False when that failed.
    virtual bool NotifyChanged() = 0;
    virtual QString LastError() const = 0;
};

// The settings root under which the "ask" value lives (an application key below it, as
// "SOFTWARE\Vistrana\VistranaViewer").
class AskSettingRoot {
public:
    virtual ~AskSettingRoot() = default;
    // The binary value, or nothing when the key cannot be opened or holds no such value.
    virtual std::optional<QByteArray> ReadBinary(const QString& applicationKey, const QString& name) = 0;
    virtual bool WriteBinary(const QString& applicationKey, const QString& name, const QByteArray& bytes) = 0;
};

// Puts a Yes/No question to the user; true for Yes.
class AssociationPrompt {
public:
    virtual ~AssociationPrompt() = default;
    virtual bool AskYesNo(const QString& question) = 0;
};
