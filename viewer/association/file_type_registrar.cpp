/*
 * Compares the stored binding of a file type with a given executable and rewrites it where they
 * differ, if wanted after asking the user. Both CheckAndRegister overloads lead to
 * CheckThenRegister: Check picks the case, the store may refuse the executable, AskToRegister puts
 * the question, and Register writes. The steps share lastError_, which is cleared at the start of
 * a check. An icon has to be set before registering, because RegisterProgId passes on whatever
 * text is there at that moment.
 */
#include "viewer/association/file_type_registrar.h"

#include "viewer/association/vqx_association.h"

#include <cstdio>

namespace {

// These continue the text that Check begins, hence the leading blank: the extension .abc gives
// "The .abc file type is ...".
const char* const kNotAssociated = " file type is not currently associated with this program.\n"
                                   "Do you want to associate this program with the file type?";
const char* const kOtherProgram = " file type is currently associated with another program.\n"
                                  "Do you want to associate this program with the file type?";
const char* const kNotCorrectly = " file type not associated with this program correctly.\n"
                                  "Do you want to re-associate this program with the file type?";
const char* const kOtherLocation = " file type is associated to this program from a different location.\n"
                                   "Do you want to re-associate this program with the file type?";
const char* const kRemindAgain = "Do you want to be reminded again to register this file type?";

} // namespace

FileTypeRegistrar::FileTypeRegistrar(AssociationStore& store) : store_(store) {}

FileTypeRegistrar::FileTypeRegistrar(AssociationStore& store, const QString& progId, const QString& extension,
                                     const QString& description, bool scope)
    : store_(store), progId_(progId), extension_(extension), description_(description), scope_(scope) {}

QString FileTypeRegistrar::SetDefaultIcon(const QString& executable, int32_t iconId) {
    icon_ = QStringLiteral("%1,-%2").arg(executable).arg(iconId);
    return icon_;
}

QString FileTypeRegistrar::SetDefaultIconText(const QString& text) {
    icon_ = text;
    return icon_;
}

// Sends no change notice; RegisterProgId does that, so Register calls this one first.
int FileTypeRegistrar::RegisterExtension() {
    if (store_.WriteExtension(extension_, progId_, description_))
        return 0;
    lastError_ = store_.LastError();
    return -1;
}

int FileTypeRegistrar::RegisterProgId(const QString& executable) {
    const QString refusal = store_.RefusalFor(executable);
    if (!refusal.isEmpty()) {
        lastError_ = refusal;
        return -1;
    }
    bool ok = store_.WriteProgId(progId_, description_, executable, icon_);
    if (!ok)
        lastError_ = store_.LastError();
    // The desktop hears of what was written even when part of it failed.
    if (!store_.NotifyChanged()) {
        // An error from the write came first and is kept; the notice's own error shows only when
        // the write succeeded.
        if (ok)
            lastError_ = store_.LastError();
        ok = false;
    }
    return ok ? 0 : -1;
}

// For "/opt/a b/x" "%1" the cut at the last blank leaves "/opt/a b/x", and then the quotes go. A
// cut at the first blank would break paths that hold blanks.
QString FileTypeRegistrar::ProgramOfCommand(const QString& command) {
    const qsizetype blank = command.lastIndexOf(QLatin1Char(' '));
    QString program = blank < 0 ? QString() : command.left(blank);
    if (program.startsWith(QLatin1Char('"')))
        program.remove(0, 1);
    if (program.endsWith(QLatin1Char('"')))
        program.chop(1);
    return program;
}

// *question is set only when something is needed. The open command is read only once the extension
// points to this ProgID, since otherwise both get written anyway.
FileTypeRegistrar::Needed FileTypeRegistrar::Check(const QString& executable, QString* question) {
    const QString lead = QStringLiteral("The ") + extension_;
    const StoredText bound = store_.ReadExtensionProgId(extension_);
    if (bound.state == StoredText::State::Missing) {
        *question = lead + QLatin1String(kNotAssociated);
        return Needed::ExtensionAndProgId;
    }
    // A value that is no text counts as empty, so as another program's.
    if (bound.state != StoredText::State::Present || bound.text != progId_) {
        *question = lead + QLatin1String(kOtherProgram);
        return Needed::ExtensionAndProgId;
    }
    const StoredText command = store_.ReadOpenCommand(progId_);
    if (command.state == StoredText::State::Missing) {
        *question = lead + QLatin1String(kNotCorrectly);
        return Needed::ProgIdOnly;
    }
    // Only logged: the comparison below still decides the case.
    if (command.state == StoredText::State::Unreadable)
        std::fprintf(stderr, "Failed to get open command, size: %d, error getting: %d\n", command.size,
                     command.error);
    if (ProgramOfCommand(command.text) != executable) {
        *question = lead + QLatin1String(kOtherLocation);
        return Needed::ProgIdOnly;
    }
    return Needed::Nothing;
}

int FileTypeRegistrar::Register(Needed needed, const QString& executable) {
    int result = 0;
    if (needed == Needed::ExtensionAndProgId && RegisterExtension() != 0)
        result = -1;
    // The ProgID is written even when the extension failed. Its error would overwrite the first
    // one, so that is kept here and put back below. This needs lastError_ to be empty on entry,
    // which CheckThenRegister sees to; an older text would pass for the first error.
    const QString firstError = lastError_;
    if (RegisterProgId(executable) != 0)
        result = -1;
    if (!firstError.isEmpty())
        lastError_ = firstError;
    return result;
}

int16_t FileTypeRegistrar::CheckAndRegister(const QString& executable, AskSettingRoot* askRoot,
                                            const QString& applicationKey) {
    return CheckThenRegister(executable, true, askRoot, applicationKey);
}

int16_t FileTypeRegistrar::CheckAndRegister(const QString& executable) {
    return CheckThenRegister(executable, false, nullptr, QString());
}

int16_t FileTypeRegistrar::CheckThenRegister(const QString& executable, bool ask, AskSettingRoot* askRoot,
                                             const QString& applicationKey) {
    lastError_.clear();
    QString question;
    const Needed needed = Check(executable, &question);
    if (needed == Needed::Nothing)
        return 0;
    // Asking makes no sense when the answer Yes could not be carried out.
    lastError_ = store_.RefusalFor(executable);
    if (!lastError_.isEmpty())
        return -1;
    // The two results run opposite ways: AskToRegister's 0 means do not register, which the caller
    // of the check sees as 1.
    if (ask && AskToRegister(question, askRoot, applicationKey) == 0)
        return 1;
    return static_cast<int16_t>(Register(needed, executable));
}

// Whatever is lacking, be it the ask root, the key or the prompt, the answer is 0, so nothing is
// registered unasked.
int16_t FileTypeRegistrar::AskToRegister(const QString& question, AskSettingRoot* askRoot,
                                         const QString& applicationKey) {
    if (!askRoot || applicationKey.isEmpty())
        return 0;
    const QString name = QLatin1String(kAskValueName);
    const std::optional<QByteArray> stored = askRoot->ReadBinary(applicationKey, name);
    // A stored 0 is the user's "do not remind me": neither ask nor register.
    if (stored && !stored->isEmpty() && stored->at(0) == 0)
        return 0;
    if (!prompt_)
        return 0;
    if (prompt_->AskYesNo(question))
        return 1;
    // Reached only after a No. The single zero byte stored here is what the test above finds on
    // the next call; a Yes stores nothing, so the question comes back.
    if (!prompt_->AskYesNo(QLatin1String(kRemindAgain)))
        askRoot->WriteBinary(applicationKey, name, QByteArray(1, '\0'));
    return 0;
}
