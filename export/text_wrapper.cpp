#include "export/text_wrapper.h"

qsizetype TextWrapper::LongestFitting(const QString& line) const {
    // Widths grow with the prefix, so the longest fitting one is found by halving.
    qsizetype low = 0, high = line.size();
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (metrics_->horizontalAdvance(line.left(mid)) < width_)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

QString TextWrapper::NextLine() {
    if (!metrics_)
        return {};
    qsizetype end = 0;
    while (end < remaining_.size() && remaining_[end] != QLatin1Char('\n') &&
           remaining_[end] != QLatin1Char('\r'))
        ++end;
    const bool hasBreak = end < remaining_.size();
    // The line's text without its break, and how many characters it takes from the text.
    QString line = remaining_.left(end);
    qsizetype taken = hasBreak ? end + 1 : end;
    if (metrics_->horizontalAdvance(line) >= width_) {
        const qsizetype fits = LongestFitting(line);
        qsizetype cut = 0;
        for (qsizetype i = fits; i > 0; --i) {
            if (line[i - 1] == QLatin1Char(' ') || line[i - 1] == QLatin1Char('\t')) {
                cut = i;
                break;
            }
        }
        if (cut == 0)
            cut = fits > 0 ? fits : 1;
        line.truncate(cut);
        taken = cut;
    } else if (hasBreak && remaining_[end] == QLatin1Char('\r') && end + 1 < remaining_.size() &&
               remaining_[end + 1] == QLatin1Char('\n')) {
        ++taken;
    }
    remaining_.remove(0, taken);
    return line;
}
