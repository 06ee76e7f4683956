/*
 * Keeps a registry-like tree of keys and string values in one text file. Each operation loads the
 * whole file afresh and no tree is kept between calls, so several processes can share the store.
 * Changes run through Modify, which holds a lock file from loading to saving; Save then replaces
 * the store by renaming a finished copy over it. Keys and value names are looked up in lower case,
 * while a key's own spelling is kept beside its entry for listing.
 */
#include "platform/com/registry_store.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace platform::com {

namespace {

// Changes ASCII letters only, whatever the locale. The length stays the same, which SubKeys relies
// on when it cuts the original spelling at a lower-case key's length.
std::string Lower(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Gives each key one spelling of its separators: "/HKCR//CLSID/" becomes "HKCR\CLSID". A key of
// nothing but separators becomes empty, which CreateKey and DeleteTree refuse.
std::string Normalise(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '/')
            c = '\\';
        if (c == '\\' && (out.empty() || out.back() == '\\'))
            continue;
        out += c;
    }
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

// Keeps each entry on one line and each name apart from its value. Only names need '=' and a
// leading '[' escaped: name "a=b" with value "c=d" is stored as a\eb=c=d, and the first bare '='
// still separates them.
std::string Escape(const std::string& text, bool name) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (name && c == '=')
            out += "\\e";
        else if (name && c == '[' && out.empty())
            out += "\\[";
        else
            out += c;
    }
    return out;
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        // Other characters after a backslash stand for themselves, which covers the escaped
        // backslash and '['. A single backslash at the end of the text is kept as it is.
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 'e' ? '=' : c;
    }
    return out;
}

// Position of the first '=' that is not escaped.
size_t FindSeparator(const std::string& line) {
    for (size_t i = 0; i < line.size(); ++i) {
        // A backslash takes the next character with it, so after an escaped backslash a '=' still
        // separates.
        if (line[i] == '\\')
            ++i;
        else if (line[i] == '=')
            return i;
    }
    return std::string::npos;
}

// An exclusive lock on "<path>.lock" for as long as it lives.
class FileLock {
public:
    // The lock sits on a file of its own because Save replaces the store by rename; a lock on the
    // store would stay with the replaced file. The call waits while another holder has the lock,
    // and the lock file remains afterwards.
    explicit FileLock(const std::string& path) {
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        // Closing the only descriptor also releases the flock.
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace

RegistryStore::RegistryStore(std::string path) : path_(std::move(path)) {}

std::string RegistryStore::DefaultPath() {
    // This variable names the file itself, while the ones below name a base directory. An empty
    // variable counts as unset.
    if (const char* file = std::getenv("VISTRANA_REGISTRY_FILE"); file && *file)
        return file;
    std::string base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        base = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        base = "/tmp";
    return base + "/Tavix/com-registry";
}

bool RegistryStore::Load(Tree& tree) const {
    tree.clear();
    std::ifstream in(path_, std::ios::binary);
    if (!in)
        return true; // a missing store is an empty one
    std::string line;
    Key* current = nullptr;
    while (std::getline(in, line)) {
        // Accepts files with CRLF line ends. A carriage return that belongs to a value was written
        // as an escape, so it is not lost here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string name = Normalise(Unescape(line.substr(1, line.size() - 2)));
            // A header that repeats a key in another case selects the same entry, and its spelling
            // replaces the earlier one.
            Key& key = tree[Lower(name)];
            key.name = name;
            current = &key;
            continue;
        }
        const size_t eq = FindSeparator(line);
        // Lines before the first key and lines without a separator are skipped, so the next Save
        // drops them from the file.
        if (!current || eq == std::string::npos)
            continue;
        // The line is split before unescaping; the other way round, an escaped '=' in a name would
        // look like the separator.
        current->values[Lower(Unescape(line.substr(0, eq)))] = Unescape(line.substr(eq + 1));
    }
    return true;
}

bool RegistryStore::Save(const Tree& tree) const {
    std::error_code ec;
    const std::filesystem::path target(path_);
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), ec);
    std::ostringstream text;
    for (const auto& [lower, key] : tree) {
        text << '[' << Escape(key.name, false) << "]\n";
        for (const auto& [name, value] : key.values)
            text << Escape(name, true) << '=' << Escape(value, false) << '\n';
    }
    // The copy lies beside the store so that the rename stays within one file system, and readers
    // find either the old file or the whole new one. Its name is fixed, so the caller must hold
    // the store's lock.
    const std::string temp = path_ + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const std::string data = text.str();
    size_t done = 0;
    while (done < data.size()) {
        // A write may take only part of the data; the loop goes on from the bytes already
        // accepted.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return ::rename(temp.c_str(), path_.c_str()) == 0;
}

// `change` edits the loaded tree and returns whether anything changed; false skips the save and
// still counts as success. Loading inside the lock keeps two processes from overwriting each
// other's changes.
template <class Change> bool RegistryStore::Modify(Change change) {
    std::error_code ec;
    const std::filesystem::path target(path_);
    // The directory has to exist before the lock, whose file lies in it. A failure to create it
    // shows when the lock file cannot be opened.
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), ec);
    FileLock lock(path_);
    if (!lock.ok())
        return false;
    Tree tree;
    if (!Load(tree))
        return false;
    if (!change(tree))
        return true;
    return Save(tree);
}

bool RegistryStore::CreateKey(const std::string& keyName) {
    const std::string name = Normalise(keyName);
    if (name.empty())
        return false;
    return Modify([&](Tree& tree) {
        // Parents exist whenever a child does, as in the registry.
        bool changed = false;
        // Visits each prefix in turn: "HKCR\CLSID\X" gives "HKCR", "HKCR\CLSID" and, once find
        // returns npos, the whole name.
        for (size_t at = 0; at != std::string::npos;) {
            at = name.find('\\', at + 1);
            const std::string part = name.substr(0, at);
            Key& key = tree[Lower(part)];
            // An empty name marks an entry that the lookup has just added; an existing key keeps
            // its spelling.
            if (key.name.empty()) {
                key.name = part;
                changed = true;
            }
        }
        return changed;
    });
}

bool RegistryStore::SetValue(const std::string& keyName, const std::string& name, const std::string& value) {
    // Runs before the Modify below and not inside it: a nested Modify would open the lock file
    // again and wait for the lock its own caller holds.
    if (!CreateKey(keyName))
        return false;
    const std::string key = Normalise(keyName);
    return Modify([&](Tree& tree) {
        // Value names are kept in lower case only, unlike key names.
        tree[Lower(key)].values[Lower(name)] = value;
        return true;
    });
}

std::optional<std::string> RegistryStore::GetValue(const std::string& keyName, const std::string& name) const {
    Tree tree;
    // A lock that cannot be had is not an error for a read: without a directory the tree loads
    // empty and the result is nullopt.
    FileLock lock(path_);
    Load(tree);
    const auto key = tree.find(Lower(Normalise(keyName)));
    if (key == tree.end())
        return std::nullopt;
    const auto value = key->second.values.find(Lower(name));
    if (value == key->second.values.end())
        return std::nullopt;
    return value->second;
}

bool RegistryStore::KeyExists(const std::string& keyName) const {
    Tree tree;
    FileLock lock(path_);
    Load(tree);
    return tree.count(Lower(Normalise(keyName))) > 0;
}

bool RegistryStore::DeleteTree(const std::string& keyName) {
    const std::string key = Lower(Normalise(keyName));
    if (key.empty())
        return false;
    return Modify([&](Tree& tree) {
        bool changed = false;
        for (auto it = tree.begin(); it != tree.end();) {
            // The added backslash limits the match to the key and its descendants: deleting "a\b"
            // leaves "a\bc". If nothing matches, the file is not rewritten and the call still
            // succeeds.
            if (it->first == key || it->first.compare(0, key.size() + 1, key + "\\") == 0) {
                it = tree.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        return changed;
    });
}

std::vector<std::string> RegistryStore::SubKeys(const std::string& keyName) const {
    Tree tree;
    FileLock lock(path_);
    Load(tree);
    const std::string key = Lower(Normalise(keyName));
    std::vector<std::string> names;
    for (const auto& [lower, entry] : tree) {
        // Drops the key itself and everything outside it. An empty keyName lists nothing, as no
        // stored key starts with a backslash.
        if (lower.size() <= key.size() + 1 || lower.compare(0, key.size() + 1, key + "\\") != 0)
            continue;
        const std::string rest = entry.name.substr(key.size() + 1);
        // A further backslash means a deeper descendant; its parent has an entry of its own when
        // CreateKey made it.
        if (rest.find('\\') == std::string::npos)
            names.push_back(rest);
    }
    return names;
}

} // namespace platform::com
