#pragma once
// FileTypeRegistrar checks whether a file extension is bound, through its ProgID, to a given
// program, and writes that binding for the current user: the extension, the ProgID with its
// names, its open command and its icon. Where the binding lives is the store's business.
//
// The viewer's start-up uses CheckAndRegister with an ask root, which puts a question to the
// user before anything changes; the association tool uses the overload without one, which
// registers at once. UI thread only (the question is a message box).
#include "viewer/association/association_store.h"

#include <QString>

#include <cstdint>

class FileTypeRegistrar {
public:
    // All texts empty, scope flag false.
    explicit FileTypeRegistrar(AssociationStore& store);
    FileTypeRegistrar(AssociationStore& store, const QString& progId, const QString& extension,
                      const QString& description, bool scope);

    // icon := "<executable>,-<iconId>" (the executable's icon resource, by its negative id).
    QString SetDefaultIcon(const QString& executable, int32_t iconId);
    QString SetDefaultIconText(const QString& text);

    // Write the extension's binding / the ProgID for the executable (then tell the desktop).
    // 0 when every write succeeded, -1 when one failed or the store refuses the executable;
    // LastError() says which.
    int RegisterExtension();
    int RegisterProgId(const QString& executable);

    // The viewer's check. Four cases, each with its own question (see the .cpp): extension
    // unknown, extension bound to another ProgID (both register extension and ProgID), ProgID
    // without an open command, open command of another program path (both register the ProgID
    // only). The question goes through AskToRegister. Result: 1 when the user declined (or asks
    // no more), 0 when the association was intact or is now written, -1 when a write failed or
    // the executable cannot be registered (then nothing was asked).
    int16_t CheckAndRegister(const QString& executable, AskSettingRoot* askRoot,
                             const QString& applicationKey);
    // The association tool's check: the same four cases, each registered at once without a
    // question and without reading the ask setting. 0, or -1 as above.
    int16_t CheckAndRegister(const QString& executable);

    // 1: go ahead and register; 0: do not. No ask root or no application key: 0. A stored
    // "AskToRegister" of 0 (the user asked not to be reminded): 0 without a question. Otherwise
    // the question; No is followed by "Do you want to be reminded again...", whose No stores 0.
    int16_t AskToRegister(const QString& question, AskSettingRoot* askRoot, const QString& applicationKey);

    // The prompt for the questions; without one nothing is asked and nothing registered.
    void SetPrompt(AssociationPrompt* prompt) { prompt_ = prompt; }

    // The program of an open command: cut before its last blank (no blank: empty), then one
    // leading and one trailing double quote removed.
    static QString ProgramOfCommand(const QString& command);

    const QString& ProgId() const { return progId_; }
    const QString& Extension() const { return extension_; }
    const QString& Description() const { return description_; }
    const QString& Icon() const { return icon_; }
    bool Scope() const { return scope_; }
    const QString& LastError() const { return lastError_; }

private:
    enum class Needed { Nothing, ExtensionAndProgId, ProgIdOnly };
    // Which case applies; *question gets its text.
    Needed Check(const QString& executable, QString* question);
    int Register(Needed needed, const QString& executable);
    int16_t CheckThenRegister(const QString& executable, bool ask, AskSettingRoot* askRoot,
                              const QString& applicationKey);

    AssociationStore& store_;
    QString progId_;
    QString extension_;
    QString description_;
    QString icon_;
    bool scope_ = false;
    AssociationPrompt* prompt_ = nullptr;
    QString lastError_;
};
