// The .vqx reader on its own, as the first reader of a process meets it: nothing else holds the
// XML library initialised, so everything the library made must be gone before its last
// Terminate. A malformed declaration, encoding name or prolog makes the library throw; each
// reads as unreadable, and the next good file reads as before.
#include <gtest/gtest.h>

#include <string>

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/RuntimeException.hpp>

#include "engine/util/xml_library.h"
#include "tests/support/test_support.h"
#include "viewer/database_index_file.h"

namespace {

const std::string kGood = "<export a=\"True\" b=\"128\"><database>camera1</database></export>";

CDatabaseIndexFile::Result ReadText(const testsupport::TempDir& dir, const std::string& text,
                                    CDatabaseIndexFile* file) {
    const std::string path = dir.file("export.vqx");
    EXPECT_TRUE(testsupport::WriteFile(path, text.data(), text.size()));
    return file->Read(QString::fromStdString(path));
}

TEST(DatabaseIndexFile, MalformedPrologsAreUnreadableAndTheNextFileReads) {
    testsupport::TempDir dir;
    const char* const prologs[] = {
        "<?xml version=\"1.#\"?><e/>",
        "<?xml version=\"2.0\"?><e/>",
        "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><e/>",
        "<?xml version=\"1.0\" encoding=\"\"?><e/>",
        "<?xml version=\"1.0\" standalone=\"maybe\"?><e/>",
        "<?xml encoding=\"UTF-8\"?><e/>",
        "<?xml version='1.0'?><?xml version='1.0'?><e/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" other=\"1\"?><e/>",
        "<?xml version=\"1.0\"?>",
    };
    for (const char* prolog : prologs) {
        SCOPED_TRACE(prolog);
        CDatabaseIndexFile file;
        EXPECT_EQ(ReadText(dir, prolog, &file), CDatabaseIndexFile::kUnreadable);
        EXPECT_TRUE(file.basePaths.empty());
        EXPECT_FALSE(file.isProtected);
        CDatabaseIndexFile next;
        ASSERT_EQ(ReadText(dir, kGood, &next), CDatabaseIndexFile::kRead);
        EXPECT_TRUE(next.isProtected);
        EXPECT_EQ(next.keyLength, 128);
        ASSERT_EQ(next.basePaths.size(), 1u);
    }
}

// Every exception type of the library, thrown by the work, ends inside the initialised span:
// the result is empty, and the library works afterwards.
TEST(DatabaseIndexFile, EveryExceptionOfTheXmlLibraryEndsWhileItLives) {
    using namespace xercesc;
    const struct {
        const char* what;
        void (*raise)();
    } rows[] = {
        {"XMLException",
         [] { throw RuntimeException(__FILE__, __LINE__, XMLExcepts::Gen_ParseInProgress); }},
        {"DOMException",
         [] { throw DOMException(DOMException::NOT_FOUND_ERR, 0, XMLPlatformUtils::fgMemoryManager); }},
        {"SAXException", [] { throw SAXException("a SAX failure"); }},
        {"OutOfMemoryException", [] { throw OutOfMemoryException(); }},
        {"another exception", [] { throw 7; }},
    };
    testsupport::TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(WithXmlLibrary([&] {
            row.raise();
            return 1;
        }));
        CDatabaseIndexFile file;
        EXPECT_EQ(ReadText(dir, kGood, &file), CDatabaseIndexFile::kRead);
    }
    EXPECT_EQ(WithXmlLibrary([] { return 5; }), 5);
}

} // namespace
