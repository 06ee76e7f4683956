#pragma once
// A file-backed stand-in for the class registry that servers register into and hosts look classes
// up in. Keys are backslash-separated paths ("CLSID\\{...}\\InprocServer32"), compared without regard
// to ASCII case as the registry does; each key holds named text values, "" being the default value.
//
// The file is plain text: a "[key]" line per key, then "name=value" lines, with backslash escapes
// for line breaks, '=' in names and backslashes. Every change rewrites the file through a temporary
// file and a rename under an exclusive lock, so concurrent writers never leave a torn file.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::com {

class RegistryStore {
public:
    // `path`: the store's file; it need not exist yet.
    explicit RegistryStore(std::string path);

    // $VISTRANA_REGISTRY_FILE, else $XDG_CONFIG_HOME/Tavix/com-registry (~/.config/Tavix/...).
    static std::string DefaultPath();

    const std::string& path() const { return path_; }

    bool SetValue(const std::string& key, const std::string& name, const std::string& value);
    std::optional<std::string> GetValue(const std::string& key, const std::string& name = "") const;
    // Creates the key (and nothing else) when it is missing.
    bool CreateKey(const std::string& key);
    bool KeyExists(const std::string& key) const;
    // Removes the key, its values and every key below it. True also when it did not exist.
    bool DeleteTree(const std::string& key);
    // Names of the keys directly below `key`.
    std::vector<std::string> SubKeys(const std::string& key) const;

private:
    struct Key {
        std::string name; // as first written
        std::map<std::string, std::string> values;
    };
    using Tree = std::map<std::string, Key>; // by lower-case path

    bool Load(Tree& tree) const;
    bool Save(const Tree& tree) const;
    template <class Change> bool Modify(Change change);

    std::string path_;
};

} // namespace platform::com
