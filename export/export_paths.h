#pragma once
// Where an export may be written: the folder check of both export dialogs and the file-name rules
// of the AVI dialog.
//
// "/" separates folders. Names keep to the character set that stays valid on FAT and NTFS media
// (no \ : * ? " < > |), so an export copied onto evidence media keeps its name. Lengths are
// counted in UTF-8 bytes, as the file system counts them: a name (with ".avi" and the longest
// temporary name derived from it) must fit in 255 bytes, a path in PATH_MAX.
#include <QString>

// 0 valid (an existing folder, or one created with its missing parents), -1 empty, -2 invalid
// characters, -3 missing and not creatable.
int ValidateFolderPath(const QString& folder);
// Creates the folder and, when that fails, its missing parents first. Parents created on the way
// stay when the folder itself cannot be made. True when the folder exists afterwards.
bool CreateDirectoryRecursive(const QString& path);

// A file name without its extension holds one of \ / : * ? " < > |.
bool HasInvalidFileNameCharacters(const QString& name);

// Bytes that file names derived from an AVI's base name add to it at most: the intermediate
// sound file "<name>.XXXXXX.wav" while its writer's ".XXXXXX" temporary exists.
inline constexpr int kLongestDerivedSuffixBytes = 18;
inline constexpr int kMaxNameBytes = 255;
// The longest folder text (UTF-8 bytes) an export dialog accepts: room for "/" and a name.
inline constexpr int kMaxFolderBytes = 4095 - 1 - kMaxNameBytes;
// Room a still frame's name takes after the folder: "/" + a 23-character time name + ".jpg".
inline constexpr int kStillNameBytes = 28;

// The folder text is too long for an export: over kMaxFolderBytes, or a part of it over 255 bytes.
bool FolderTooLong(const QString& folder);
// The base name fits with ".avi" and every derived temporary name in 255 bytes, and the whole
// path folder + "/" + name + ".avi" in PATH_MAX.
bool AviFileNameFits(const QString& folder, const QString& name);
// folder + "/" + name + ".avi", with no second "/" when the folder already ends with one.
QString JoinExportPath(const QString& folder, const QString& fileName);
