#pragma once
// The camera preset mappings of an installation: a machine-wide file "presets.xml" that names,
// per camera, the preset behind each text a source reports.
//
//   <mappedpresets>
//     <camera name="Lobby"><Entrance>1</Entrance><Desk>Desk view</Desk></camera>
//   </mappedpresets>
//
// For the first camera element (of "./mappedpresets/camera", in document order) whose "name"
// equals the camera's name exactly (case-sensitive), every child element with a non-empty text
// maps that text to the element's name: "1" -> "Entrance", "Desk view" -> "Desk".
//
// The file is outside input: it is read whole (at most kMaxPresetsFileSize bytes) and parsed
// with Xerces-C with no DTD (a document with a DOCTYPE is refused), no external entity or
// schema, and an entity expansion limit. A damaged or hostile file yields no mapping at all.
#include <cstddef>
#include <map>
#include <string>

using PresetMap = std::map<std::wstring, std::wstring>;

inline constexpr size_t kMaxPresetsFileSize = 4 * 1024 * 1024;

// The presets file of this machine: the machine-wide configuration folder (the first absolute
// folder of $XDG_CONFIG_DIRS, else /etc/xdg) followed by "/Tavix/VistranaClient/presets.xml".
// Empty when that path would reach 260 characters.
std::string CameraPresetsFilePath();

enum class PresetsReadResult {
    kRead,    // the document was read; `presets` holds the camera's mappings (maybe none)
    kDamaged, // not a readable, safe document: `presets` is left untouched
};

// Parses a presets document and adds the mappings of `cameraName` to `presets` (an equal key
// is overwritten). Every exception of the XML library ends inside it. It initialises and
// terminates the library around the parse (the count is shared with the library's other users):
// call it on the thread that reads the program's other XML documents.
PresetsReadResult ParseCameraPresets(const std::string& bytes, const std::wstring& cameraName,
                                     PresetMap* presets);
