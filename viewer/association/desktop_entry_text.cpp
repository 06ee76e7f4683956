/*
 * Reads and edits key files line by line and converts values between stored and plain form.
 * KeyFileText holds the text as a list of lines: FindGroup gives a group's range, FindKey the
 * key's line within it, and Text joins the list again. It deals in raw values, so callers convert
 * them with the desktopentry functions. For an Exec value the order matters: QuoteExecArgument on
 * each argument, then EscapeString on the whole; reading goes the other way, UnescapeString before
 * SplitExec.
 */
#include "viewer/association/desktop_entry_text.h"

KeyFileText::KeyFileText(const QString& text) {
    // Splitting an empty text still gives one empty line, which is dropped below, so an empty file
    // has no lines.
    lines_ = text.split(QLatin1Char('\n'));
    // A final line feed ends the last line rather than starting an empty one.
    if (!lines_.isEmpty() && lines_.last().isEmpty())
        lines_.removeLast();
}

// The group runs to the next line that starts with '[' or to the end of the file. Of two groups
// with the same name only the first is found.
qsizetype KeyFileText::FindGroup(const QString& group, qsizetype* end) const {
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        if (lines_[i].trimmed() != header)
            continue;
        qsizetype j = i + 1;
        while (j < lines_.size() && !lines_[j].trimmed().startsWith(QLatin1Char('[')))
            ++j;
        *end = j;
        return i;
    }
    *end = -1;
    return -1;
}

// The name must match as a whole, so Name does not find Name[de].
qsizetype KeyFileText::FindKey(qsizetype begin, qsizetype end, const QString& key) const {
    for (qsizetype i = begin; i < end; ++i) {
        const QString& line = lines_[i];
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        if (line.left(eq).trimmed() == key)
            return i;
    }
    return -1;
}

std::optional<QString> KeyFileText::Value(const QString& group, const QString& key) const {
    qsizetype end = 0;
    const qsizetype header = FindGroup(group, &end);
    if (header < 0)
        return std::nullopt;
    const qsizetype line = FindKey(header + 1, end, key);
    if (line < 0)
        return std::nullopt;
    // FindKey returns only lines with an '=', so indexOf finds one here. The first one divides:
    // a=b=c gives b=c, and a= gives an empty text, not nothing.
    const QString& text = lines_[line];
    return text.mid(text.indexOf(QLatin1Char('=')) + 1).trimmed();
}

void KeyFileText::SetValue(const QString& group, const QString& key, const QString& value) {
    const QString entry = key + QLatin1Char('=') + value;
    qsizetype end = 0;
    const qsizetype header = FindGroup(group, &end);
    if (header < 0) {
        // A blank line sets the new group apart, unless the file is empty or already ends in one.
        if (!lines_.isEmpty() && !lines_.last().trimmed().isEmpty())
            lines_ << QString();
        lines_ << QLatin1Char('[') + group + QLatin1Char(']') << entry;
        return;
    }
    const qsizetype line = FindKey(header + 1, end, key);
    if (line >= 0) {
        lines_[line] = entry;
        return;
    }
    // After the group's last non-blank line, so a blank line before the next group stays there.
    qsizetype at = end;
    // With the lines [A], x=1, a blank and [B], end is 3 and at moves to 2, so the entry lands
    // right below x=1. The bound keeps it below the header when the group holds only blank lines.
    while (at > header + 1 && lines_[at - 1].trimmed().isEmpty())
        --at;
    lines_.insert(at, entry);
}

void KeyFileText::RemoveKey(const QString& group, const QString& key) {
    qsizetype end = 0;
    const qsizetype header = FindGroup(group, &end);
    if (header < 0)
        return;
    const qsizetype line = FindKey(header + 1, end, key);
    if (line >= 0)
        lines_.removeAt(line);
}

QString KeyFileText::Text() const {
    QString text;
    for (const QString& line : lines_)
        text += line + QLatin1Char('\n');
    return text;
}

namespace desktopentry {

// One pass over the input, so a backslash added here is not itself escaped again.
QString EscapeString(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    // A leading blank would be trimmed away by readers.
    if (out.startsWith(QLatin1Char(' ')))
        out.replace(0, 1, QLatin1String("\\s"));
    return out;
}

// Escapes are consumed as pairs from the left: two backslashes and an n give one backslash and an
// n, not a line feed. A lone backslash at the end is kept.
QString UnescapeString(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            out += c;
            out += next;
        }
    }
    return out;
}

QStringList SplitList(const QString& value) {
    QStringList items;
    QString item;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('\\') && i + 1 < value.size() && value[i + 1] == QLatin1Char(';')) {
            item += QLatin1Char(';');
            ++i;
        } else if (c == QLatin1Char(';')) {
            items << UnescapeString(item);
            item.clear();
        } else {
            item += c;
        }
    }
    // A last item without its ';' still counts, while a;b; gives no empty third item. An empty
    // item in the middle, as in a;;b, is kept.
    if (!item.isEmpty())
        items << UnescapeString(item);
    return items;
}

// The ';' is escaped after EscapeString, which would otherwise double the backslash put before it.
// The item a;b becomes a\;b; with its closing ';'.
QString JoinList(const QStringList& items) {
    QString value;
    for (const QString& item : items)
        value += EscapeString(item).replace(QLatin1Char(';'), QLatin1String("\\;")) + QLatin1Char(';');
    return value;
}

QString UnwritableInExec(const QString& argument) {
    for (const QChar c : argument) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("it holds the control character U+%1")
                .arg(c.unicode(), 4, 16, QLatin1Char('0'));
        if (c == QChar::ReplacementCharacter)
            return QStringLiteral("it holds bytes that are no UTF-8");
    }
    return {};
}

// An empty argument becomes a pair of quotes, which SplitExec reads back as one empty argument.
QString QuoteExecArgument(const QString& argument) {
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

std::optional<QStringList> SplitExec(const QString& exec) {
    static const QString kReserved = QStringLiteral("\"'\\><~|&;$*?#()`");
    static const QString kEscapable = QStringLiteral("\"`$\\");
    QStringList arguments;
    QString current;
    // Tells an empty argument from none: a pair of quotes sets it and leaves current empty, a run
    // of blanks does not set it.
    bool inArgument = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('"')) {
            // Shares i with the outer loop and leaves it on the closing quote, which the outer ++i
            // then passes. Text right after the quote joins the same argument: "a b"c gives a bc.
            for (++i;; ++i) {
                if (i >= exec.size())
                    return std::nullopt;
                QChar q = exec[i];
                if (q == QLatin1Char('"'))
                    break;
                if (q == QLatin1Char('\\')) {
                    if (++i >= exec.size() || !kEscapable.contains(exec[i]))
                        return std::nullopt;
                    q = exec[i];
                }
                current += q;
            }
            continue;
        }
        if (kReserved.contains(c))
            return std::nullopt;
        current += c;
    }
    if (inArgument)
        arguments << current;
    return arguments;
}

} // namespace desktopentry
