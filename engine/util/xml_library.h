#pragma once
// Runs one piece of work on the XML parser library (Xerces-C) with the library initialised for
// exactly that work, so that nothing the library made outlives it.
//
// The library's objects, its exceptions included, keep their memory in the library's memory
// manager, which the last Terminate deletes. An exception caught outside the initialised span
// (a catch handler of a try block that holds the initialisation) is destroyed after Terminate
// and frees through the deleted manager. Here every exception of the work is caught and
// destroyed inside the span: the work's own objects (parser, document) are gone when it
// returns or unwinds, the caught exception is gone when its handler ends, and only then is the
// library terminated.
//
// The caller needs the library's headers and links it; this header adds no dependency of its own.
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include <mutex>
#include <optional>
#include <type_traits>

// The library's initialisation count is not guarded by the library itself: every reader in the
// process counts through this one lock.
inline std::mutex& XmlLibraryCountLock() {
    static std::mutex lock;
    return lock;
}

// Settings for reading a file that came from outside: no external entity, no DTD, no schema, no
// XInclude, entity expansion limited, and no reading past the first fatal error. The settings
// object must outlive the parse, since the parser keeps pointers to its resolver and manager.
class SecureXmlSettings {
public:
    explicit SecureXmlSettings(unsigned entityExpansionLimit) {
        security_.setEntityExpansionLimit(entityExpansionLimit);
    }
    void ApplyTo(xercesc::XercesDOMParser& parser) {
        parser.setSecurityManager(&security_);
        parser.setXMLEntityResolver(&resolver_);
        parser.setDisableDefaultEntityResolution(true);
        parser.setLoadExternalDTD(false);
        parser.setValidationScheme(xercesc::XercesDOMParser::Val_Never);
        parser.setDoNamespaces(false);
        parser.setDoSchema(false);
        parser.setLoadSchema(false);
        parser.setDoXInclude(false);
        parser.setCreateEntityReferenceNodes(false);
        parser.setExitOnFirstFatalError(true);
    }
    // True when the document asked for an entity from outside (refused; the document is damaged).
    bool EntityAsked() const { return resolver_.attempted; }

private:
    class RefusingResolver : public xercesc::XMLEntityResolver {
    public:
        xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier*) override {
            attempted = true;
            return nullptr;
        }
        bool attempted = false;
    };
    RefusingResolver resolver_;
    xercesc::SecurityManager security_;
};

// Calls work() between XMLPlatformUtils::Initialize and Terminate and returns its result; empty
// when the library cannot be initialised or the work throws anything (any of the library's
// exception types or another). Never throws. Initialisation is counted by the library, so calls
// nest and run beside a caller that keeps the library initialised for longer.
template <typename Work> auto WithXmlLibrary(Work&& work) noexcept -> std::optional<std::invoke_result_t<Work>> {
    using Result = std::invoke_result_t<Work>;
    try {
        std::lock_guard<std::mutex> guard(XmlLibraryCountLock());
        xercesc::XMLPlatformUtils::Initialize();
    } catch (...) {
        return std::nullopt; // not initialised: nothing to terminate
    }
    std::optional<Result> result;
    try {
        result.emplace(work());
    } catch (const xercesc::OutOfMemoryException&) {
    } catch (const xercesc::XMLException&) {
    } catch (const xercesc::DOMException&) {
    } catch (const xercesc::SAXException&) {
    } catch (...) {
    }
    {
        std::lock_guard<std::mutex> guard(XmlLibraryCountLock());
        xercesc::XMLPlatformUtils::Terminate();
    }
    return result;
}
