/*
 * Turns an export's XML index into camera base paths, audio entries and two protection values.
 * Read loads the bytes under a size cap, parses them inside WithXmlLibrary and walks the root's
 * children, while IndexFileParser catches the root's attributes during the parse, since the
 * finished DOM no longer has their order. FolderOf supplies the prefix for the names, and
 * IsConfinedName decides whether a name may be joined to it. The result fields are filled along
 * the way, so Read clears them at the start and again on failure.
 */
#include "database_index_file.h"

#include "engine/util/logger.h"
#include "engine/util/xml_library.h"

#include <QFile>
#include <QFileInfo>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace xercesc;

namespace {

// Copies up to the terminating zero, so the string outlives the parser that owns the source text;
// null gives a null QString.
QString FromXml(const XMLCh* text) {
    return text ? QString::fromUtf16(reinterpret_cast<const char16_t*>(text)) : QString();
}

bool IsEmptyXml(const XMLCh* text) { return text == nullptr || *text == 0; }

// The DOM keeps an element's attributes sorted by name; the index file's root attributes count
// by position, so the parser notes them in document order as it meets the root.
class IndexFileParser : public XercesDOMParser {
public:
    void startElement(const XMLElementDecl& decl, const unsigned int urlId, const XMLCh* const prefix,
                      const RefVectorOf<XMLAttr>& attributes, const XMLSize_t count, const bool isEmpty,
                      const bool isRoot) override {
        if (isRoot && !rootSeen) {
            rootSeen = true;
            // The count has to bound the loop besides the 2: the parser reuses its attribute list,
            // which can hold more elements than this tag has attributes.
            for (XMLSize_t i = 0; i < count && i < 2; ++i)
                rootValues.push_back(FromXml(attributes.elementAt(i)->getValue()));
        }
        // The base class builds the DOM from this callback; without the call the root and its
        // children would be missing from the document.
        XercesDOMParser::startElement(decl, urlId, prefix, attributes, count, isEmpty, isRoot);
    }
    bool rootSeen = false;
    std::vector<QString> rootValues;
};

// A DOCTYPE may declare internal entities; one that names anything outside the document
// is refused whole.
bool DoctypeReachesOutside(const DOMDocument& document) {
    const DOMDocumentType* doctype = document.getDoctype();
    if (doctype == nullptr)
        return false;
    if (!IsEmptyXml(doctype->getSystemId()) || !IsEmptyXml(doctype->getPublicId()))
        return true;
    if (const DOMNamedNodeMap* entities = doctype->getEntities()) {
        // An entity with literal text, such as <!ENTITY a "x">, has none of the three identifiers
        // and passes; a notation name marks an unparsed entity, whose data lies outside the
        // document.
        for (XMLSize_t i = 0; i < entities->getLength(); ++i) {
            const auto* entity = static_cast<const DOMEntity*>(entities->item(i));
            if (!IsEmptyXml(entity->getSystemId()) || !IsEmptyXml(entity->getPublicId()) ||
                !IsEmptyXml(entity->getNotationName()))
                return true;
        }
    }
    return false;
}

void LogRefusedName(const char* element, const QString& text) {
    Logger::Log(1, L"Database index file: " + QString::fromLatin1(element).toStdWString() +
                       L" name outside the export folder refused: " + text.toStdWString());
}

QString Separators(QString text) { return text.replace(QLatin1Char('\\'), QLatin1Char('/')); }

} // namespace

// The separator stays on the result so that a name can be appended directly: "D:\exp\index.vqx"
// gives "D:\exp\", and a bare "index.vqx" gives an empty folder.
QString CDatabaseIndexFile::FolderOf(const QString& path) {
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? QString() : path.left(slash + 1);
}

bool CDatabaseIndexFile::IsConfinedName(const QString& text) {
    const QString name = Separators(text);
    if (name.startsWith(QLatin1Char('/')))
        return false;
    if (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter())
        return false; // a drive letter
    // Whole components are compared, so "cam..1" passes while "sub/../cam" is refused; backslashes
    // were converted first, so "sub\..\cam" is caught too.
    for (const QString& component : name.split(QLatin1Char('/')))
        if (component == QLatin1String(".."))
            return false;
    return true;
}

int CDatabaseIndexFile::ParseKeyLength(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    errno = 0;
    // Trailing text is ignored and missing digits give 0: "128abc" becomes 128, "abc" becomes 0.
    // strtol itself saturates at the range of long, and the two checks narrow that to int where
    // long is wider.
    const long value = std::strtol(bytes.constData(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

CDatabaseIndexFile::Result CDatabaseIndexFile::Read(const QString& path) {
    // Cleared before the first return, so a missing file does not leave the results of an earlier
    // Read behind.
    basePaths.clear();
    audio.clear();
    isProtected = false;
    keyLength = 0;

    if (!QFileInfo::exists(path))
        return kMissing;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileSize)
        return kUnreadable;
    // Asks for one byte more than the limit, so a file that grew after the size check still shows
    // as too long: 4194304 bytes pass, 4194305 do not.
    const QByteArray bytes = file.read(kMaxFileSize + 1);
    if (bytes.size() > kMaxFileSize)
        return kUnreadable;
    file.close();

    const QString folder = FolderOf(path);
    // Whatever the library throws (a malformed declaration, encoding name or prolog, a DOM or
    // memory failure), or a failure to initialise it, reads as unreadable.
    const std::optional<Result> result = WithXmlLibrary([&]() -> Result {
        IndexFileParser parser;
        // A damaged document is not read in part.
        SecureXmlSettings secure(kEntityExpansionLimit);
        secure.ApplyTo(parser);

        static const XMLCh kSystemId[] = {chLatin_v, chLatin_q, chLatin_x, chNull};
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.constData()),
                                 static_cast<XMLSize_t>(bytes.size()), kSystemId);
        parser.parse(source);
        // The parser owns the document, so everything needed from it is copied into Qt strings
        // before the lambda ends. The error count and EntityAsked mean something only after the
        // parse.
        const DOMDocument* document = parser.getDocument();
        if (document == nullptr || parser.getErrorCount() != 0 || secure.EntityAsked() ||
            DoctypeReachesOutside(*document))
            return kUnreadable;
        const DOMElement* root = document->getDocumentElement();
        if (root == nullptr)
            return kUnreadable;

        // The comparison is case-sensitive, so "true" leaves the export unprotected. With a single
        // root attribute keyLength keeps its 0.
        if (parser.rootValues.size() >= 1)
            isProtected = parser.rootValues[0] == QLatin1String("True");
        if (parser.rootValues.size() >= 2)
            keyLength = ParseKeyLength(parser.rootValues[1]);

        for (const DOMNode* child = root->getFirstChild(); child != nullptr;
             child = child->getNextSibling()) {
            if (child->getNodeType() != DOMNode::ELEMENT_NODE)
                continue;
            const QString name = FromXml(child->getNodeName());
            if (name == QLatin1String("database")) {
                const QString text = FromXml(child->getTextContent());
                if (IsConfinedName(text)) {
                    basePaths.push_back(folder + Separators(text));
                } else {
                    LogRefusedName("database", text);
                    // The empty placeholder keeps later cameras at their position in the list; a
                    // refused audio entry needs none and is simply skipped.
                    basePaths.emplace_back();
                }
            } else if (name == QLatin1String("audiodatabase")) {
                const QString text = FromXml(child->getTextContent());
                static const XMLCh kTime[] = {chLatin_t, chLatin_i, chLatin_m, chLatin_e, chNull};
                const QString time = FromXml(static_cast<const DOMElement*>(child)->getAttribute(kTime));
                // A ',' in the time would move where the audio address's path begins.
                if (!IsConfinedName(text) || time.contains(QLatin1Char(','))) {
                    LogRefusedName("audiodatabase", text);
                    continue;
                }
                const QString file = Separators(text);
                // Cutting at the last dot makes the key match the camera's base path: "cam.1.wav"
                // in folder "D:/exp/" gets the key "D:/exp/cam.1", while the address keeps the
                // full file name.
                const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
                audio.push_back(
                    {folder + (dot < 0 ? file : file.left(dot)),
                     QStringLiteral("wave://nothing@") + time + QLatin1Char(',') + folder + file});
            }
        }
        return kRead;
    });
    // An empty optional means the library failed or threw, possibly after some children were
    // already stored, so the partial results are dropped here.
    if (!result || *result != kRead) {
        basePaths.clear();
        audio.clear();
        isProtected = false;
        keyLength = 0;
        return kUnreadable;
    }
    return kRead;
}
