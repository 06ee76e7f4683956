#include "viewer/association/own_executable.h"

#include <QFile>

#include <string>
#include <unistd.h>

QString OwnExecutablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return QFile::decodeName(QByteArray::fromStdString(buffer));
        }
        // A link that filled the buffer may have been cut: try again with more room.
        buffer.resize(buffer.size() * 2);
    }
}
