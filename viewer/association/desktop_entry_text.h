#pragma once
// The text rules of freedesktop.org key files (desktop files, mimeapps.list): groups, keys,
// string escapes, string lists, and the quoting of an Exec line's arguments.
//
// KeyFileText keeps a file's lines as they are, so that changing one key of a user's file
// leaves every other line, comment and group untouched.
#include <QString>
#include <QStringList>

#include <optional>

class KeyFileText {
public:
    KeyFileText() = default;
    explicit KeyFileText(const QString& text);

    // The raw value of a key in a group (spaces around '=' trimmed); nothing when absent.
    // The first occurrence counts.
    std::optional<QString> Value(const QString& group, const QString& key) const;
    // Sets a key's raw value: replaces its line, or adds a line at the end of the group, or adds
    // the group at the end of the file.
    void SetValue(const QString& group, const QString& key, const QString& value);
    void RemoveKey(const QString& group, const QString& key);
    // The file's text, each line ended by a line feed.
    QString Text() const;

private:
    // Index of the group's header line, or -1; *end gets the index after its last line.
    qsizetype FindGroup(const QString& group, qsizetype* end) const;
    qsizetype FindKey(qsizetype begin, qsizetype end, const QString& key) const;

    QStringList lines_;
};

namespace desktopentry {

// The string escapes: "\s" blank, "\n", "\t", "\r", "\\"; an unknown escape stays as it is.
QString EscapeString(const QString& text);
QString UnescapeString(const QString& value);
// A string list: items ended by ';' ("\;" inside an item), escapes of a string undone.
QStringList SplitList(const QString& value);
QString JoinList(const QStringList& items);

// The characters that keep a path out of an Exec line or a key file: control characters (a
// key file value is one line and a launcher passes no control characters on) and U+FFFD, which
// stands for bytes that are no UTF-8. Empty when there is none, else a description.
QString UnwritableInExec(const QString& argument);
// One Exec argument, in double quotes with '"', '`', '$' and '\' escaped by a backslash; the
// caller then applies EscapeString to the whole Exec value.
QString QuoteExecArgument(const QString& argument);
// Splits an Exec value (string escapes already undone) into its arguments, quotes removed and
// their escapes undone. Nothing when the quoting is broken (an open quote, an escape outside
// quotes or of a character that needs none, a reserved character outside quotes).
std::optional<QStringList> SplitExec(const QString& exec);

} // namespace desktopentry
