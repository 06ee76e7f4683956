/*
 * Locates the presets file and extracts one camera's preset mappings from its XML bytes.
 * ParseCameraPresets checks the input and runs ParseWithLibrary inside WithXmlLibrary, where the
 * document is parsed, vetted and handed to CollectPresets. The mappings gather in a local map and
 * reach the caller's map only after a successful read. CameraPresetsFilePath just builds the path;
 * reading the file is left to the caller.
 */
#include "engine/provider/camera_presets.h"

#include <cstdlib>
#include <sstream>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "engine/util/text_utils.h"
#include "engine/util/xml_library.h"

using namespace xercesc;

namespace {

constexpr unsigned kEntityExpansionLimit = 100;

std::wstring Wide(const XMLCh* text) { return WideFromUtf16(reinterpret_cast<const char16_t*>(text)); }

// Null matches nothing, not even another null, so a missing name cannot select a node.
bool SameName(const XMLCh* a, const XMLCh* b) {
    if (a == nullptr || b == nullptr)
        return false;
    return XMLString::equals(a, b);
}

// The mappings of the matching camera, once the document was parsed and found safe.
void CollectPresets(const DOMDocument& document, const std::u16string& camera, PresetMap* found) {
    // Names are spelled out character by character because XMLCh is a UTF-16 unit, while a wide
    // literal on Linux has 32-bit characters.
    static const XMLCh kMappedPresets[] = {chLatin_m, chLatin_a, chLatin_p, chLatin_p, chLatin_e,
                                           chLatin_d, chLatin_p, chLatin_r, chLatin_e, chLatin_s,
                                           chLatin_e, chLatin_t, chLatin_s, chNull};
    static const XMLCh kCamera[] = {chLatin_c, chLatin_a, chLatin_m, chLatin_e, chLatin_r, chLatin_a, chNull};
    static const XMLCh kName[] = {chLatin_n, chLatin_a, chLatin_m, chLatin_e, chNull};
    // Borrows the buffer of `camera`, which outlives the loops below.
    const XMLCh* wanted = reinterpret_cast<const XMLCh*>(camera.c_str());
    // "./mappedpresets/camera" from the document: the root element, then its camera children.
    for (const DOMNode* top = document.getFirstChild(); top != nullptr; top = top->getNextSibling()) {
        if (top->getNodeType() != DOMNode::ELEMENT_NODE || !SameName(top->getNodeName(), kMappedPresets))
            continue;
        for (const DOMNode* node = top->getFirstChild(); node != nullptr; node = node->getNextSibling()) {
            if (node->getNodeType() != DOMNode::ELEMENT_NODE || !SameName(node->getNodeName(), kCamera))
                continue;
            const auto* element = static_cast<const DOMElement*>(node);
            // An absent attribute reads as empty, which no camera name equals.
            if (!SameName(element->getAttribute(kName), wanted))
                continue;
            for (const DOMNode* child = node->getFirstChild(); child != nullptr;
                 child = child->getNextSibling()) {
                if (child->getNodeType() != DOMNode::ELEMENT_NODE)
                    continue;
                const std::wstring text = Wide(child->getTextContent());
                // The map runs from text to element name: a child <p1>Door</p1> stores "Door" ->
                // "p1". Children without text are skipped, and of two with the same text the later
                // one wins.
                if (!text.empty())
                    (*found)[text] = Wide(child->getNodeName());
            }
            return; // the first matching camera only
        }
    }
}

// Runs inside the library's initialised span: the parser and the document end before it does.
PresetsReadResult ParseWithLibrary(const std::string& bytes, const std::u16string& camera, PresetMap* found) {
    XercesDOMParser parser;
    SecureXmlSettings secure(kEntityExpansionLimit);
    secure.ApplyTo(parser);
    static const XMLCh kSystemId[] = {chLatin_p, chLatin_r, chLatin_e, chLatin_s,
                                      chLatin_e, chLatin_t, chLatin_s, chNull};
    // The source reads straight from `bytes` without copying, so the string must stay alive until
    // parse returns. kSystemId merely names this in-memory document for the library.
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()),
                             static_cast<XMLSize_t>(bytes.size()), kSystemId);
    parser.parse(source);
    const DOMDocument* document = parser.getDocument();
    // A parse that returns normally is not enough. Any recorded error, any request for an entity,
    // any DOCTYPE and a missing root element each reject the document before a mapping is taken
    // from it.
    if (document == nullptr || parser.getErrorCount() != 0 || secure.EntityAsked() ||
        document->getDoctype() != nullptr || document->getDocumentElement() == nullptr)
        return PresetsReadResult::kDamaged;
    // The parser owns the document, so the mappings are copied into `found` before the parser goes
    // out of scope.
    CollectPresets(*document, camera, found);
    return PresetsReadResult::kRead;
}

std::u16string Utf16FromWide(const std::wstring& text) {
    std::u16string out;
    for (const wchar_t wc : text) {
        // The unsigned conversion turns a negative wchar_t into a value above 0x10FFFF, which ends
        // as the replacement character U+FFFD.
        const uint32_t c = static_cast<uint32_t>(wc);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // Splits a code point above 0xFFFF into a surrogate pair: U+1F600 leaves 0xF600 after
            // the subtraction, giving 0xD83D and 0xDE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c));
        }
    }
    return out;
}

} // namespace

std::string CameraPresetsFilePath() {
    std::string folder = "/etc/xdg";
    if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs != nullptr) {
        std::stringstream list(dirs);
        std::string entry;
        // The first absolute entry wins and later ones are not tried: "conf:/opt/cfg/:/etc"
        // selects "/opt/cfg/". If there is none, the default above stands.
        while (std::getline(list, entry, ':')) {
            if (!entry.empty() && entry.front() == '/') { // relative entries are not valid
                folder = entry;
                break;
            }
        }
    }
    // Strips trailing slashes so that the join below adds just one; the size test keeps a lone "/"
    // from becoming empty.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string path = folder + "/Tavix/VistranaClient/presets.xml";
    // A path of 260 characters or more is given up and returned as an empty string, which callers
    // have to tell apart from a usable path.
    return path.size() < 260 ? path : std::string();
}

PresetsReadResult ParseCameraPresets(const std::string& bytes, const std::wstring& cameraName,
                                     PresetMap* presets) {
    // The size limit is applied before the library sees a byte; a file of exactly
    // kMaxPresetsFileSize is still accepted.
    if (presets == nullptr || bytes.size() > kMaxPresetsFileSize)
        return PresetsReadResult::kDamaged;
    PresetMap found;
    // Whatever the library throws, or a failure to initialise it, reads as damaged.
    const PresetsReadResult result =
        WithXmlLibrary([&] { return ParseWithLibrary(bytes, Utf16FromWide(cameraName), &found); })
            .value_or(PresetsReadResult::kDamaged);
    // On damage the caller's map stays untouched. On success new entries replace those with the
    // same key and the others remain; a camera that is not listed also counts as read and adds
    // nothing.
    if (result == PresetsReadResult::kRead) {
        for (auto& [key, value] : found)
            (*presets)[key] = value;
    }
    return result;
}
