// Protected exports, checked with the openssl command line: the index is AES-CBC encrypted as a whole
// (PKCS#7 padding), the payload file too when header byte 3081 says so; the key is the password's first
// 16 bytes over the fill byte, zero-extended for 192- and 256-bit key-length settings.
#include "tests/tools/make-export/export_test_util.h"
#include "tools/make-export/export_cipher.h"
#include "tools/make-export/make_export.h"

#include <gtest/gtest.h>

using namespace make_export;
using export_test::Get;
using testsupport::ReadFile;
using testsupport::ShellQuote;
using testsupport::TempDir;

namespace {

// Two lowercase digits per byte, the high half first, as openssl takes its key and IV.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Decrypts `path` with the openssl command line; empty on failure.
std::vector<uint8_t> OpensslDecrypt(const std::string& path, const std::string& cipher,
                                    const std::string& keyHex, const std::string& ivText) {
    // The result is written next to the input, and a second call for the same path replaces it.
    const std::string out = path + ".plain";
    const std::vector<uint8_t> iv(ivText.begin(), ivText.end());
    // openssl exits with an error when the padding does not fit. Its message is dropped, and the
    // callers notice the failure by the empty result.
    if (testsupport::Run("openssl enc -d -" + cipher + " -K " + keyHex + " -iv " + Hex(iv) + " -in " +
                         ShellQuote(path) + " -out " + ShellQuote(out) + " 2>/dev/null") != 0)
        return {};
    return ReadFile(out);
}

// keyLength is the export's setting and cipher the matching openssl name; 56, 64 and 128 all lead
// to aes-128-cbc. The digits in keyHex must fill the key of that cipher: 32, 48 or 64.
struct KeyCase {
    const char* label;
    std::string password;
    int keyLength;
    const char* cipher;
    std::string keyHex; // the key openssl is given: derived here by hand, not by our code
};

std::ostream& operator<<(std::ostream& out, const KeyCase& k) { return out << k.label; }

class ProtectionTest : public ::testing::TestWithParam<KeyCase> {};

// Encrypts with WriteExport and decrypts with openssl, so an error shared by our encryption and
// decryption cannot cancel out. The plain bytes are then checked like those of an unprotected
// export.
TEST_P(ProtectionTest, OpensslDecryptsIndexAndPayload) {
    const KeyCase& k = GetParam();
    TempDir dir;
    ExportOptions options;
    options.folder = dir.path();
    options.password = k.password;
    options.keyLength = k.keyLength;
    CameraOptions camera;
    camera.codec = Codec::H264;
    camera.width = 64;
    camera.height = 48;
    camera.entries = 2;
    camera.gop = 3;
    options.cameras = {camera};
    const Manifest m = WriteExport(options);
    EXPECT_TRUE(m.isProtected);
    EXPECT_TRUE(m.payloadEncrypted);
    const ManifestCamera& c = m.cameras[0];

    const auto raw = ReadFile(c.idx.string());
    EXPECT_NE(std::string(raw.begin(), raw.begin() + 8), "Vistran5");
    EXPECT_EQ(raw.size() % 16, 0u);
    // The IV is given as 16 characters whose bytes are used as they are. It is the default of the
    // options, and the same one serves the payload file below.
    const auto idx = OpensslDecrypt(c.idx.string(), k.cipher, k.keyHex, "7305916482739150");
    ASSERT_EQ(idx.size(), 20800u + 2 * 36);
    // The plain index has 20800 + 72 = 20872 bytes, 8 past a block boundary, so 8 bytes are added
    // and the file has 20880. A size that is a multiple of 16 would grow by a whole block.
    EXPECT_EQ(raw.size(), idx.size() + 16 - idx.size() % 16); // PKCS#7 always pads
    EXPECT_EQ(std::string(idx.begin(), idx.begin() + 8), "Vistran5");
    // Encrypting the payload sets this byte to 1; readers need it because the payload file itself
    // carries no such mark.
    EXPECT_EQ(idx[3081], 1);
    EXPECT_EQ(Get<int32_t>(idx, 3090), 1);
    EXPECT_EQ(Get<uint32_t>(idx, 20800 + 36 + 32), c.entries[1].size);

    const auto bin = OpensslDecrypt(c.bin.string(), k.cipher, k.keyHex, "7305916482739150");
    // Positions and sizes describe the plain payload, so they add up to its length only after the
    // padding is removed.
    ASSERT_EQ(bin.size(), c.entries[1].position + c.entries[1].size);
    const std::string plain = dir.file("plain.h264");
    ASSERT_TRUE(testsupport::WriteFile(plain, bin));
    // Two entries of three pictures, numbered from 0.
    EXPECT_EQ(export_test::DecodedFrameNumbers(plain, Codec::H264, 64, 48),
              (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));

    // The segment file stays plain.
    const auto str = ReadFile(c.str.string());
    EXPECT_EQ(Get<int32_t>(str, 0), 1);
    // The .vqx says protected, with the key-length parameter second.
    const auto vqx = ReadFile(m.vqx.string());
    EXPECT_NE(std::string(vqx.begin(), vqx.end())
                  .find("protected=\"True\" keylength=\"" + std::to_string(k.keyLength) + "\""),
              std::string::npos);
}

// Sixteen zero bytes as 32 hex digits; the substr calls below count digits, not bytes.
const std::string kZero16 = "00000000000000000000000000000000";

// The password's 12 digits and 20 zeros make the 16-byte key. The longer keys append 16 digits for
// 24 bytes or 32 digits for 32 bytes. In the last case 5 password bytes leave 11 to fill, hence 22
// digits.
INSTANTIATE_TEST_SUITE_P(
    Keys, ProtectionTest,
    ::testing::Values(
        // "secret" = 73 65 63 72 65 74, then fill bytes 0x00.
        KeyCase{"k56", "secret", 56, "aes-128-cbc", "736563726574" + kZero16.substr(0, 20)},
        KeyCase{"k64", "secret", 64, "aes-128-cbc", "736563726574" + kZero16.substr(0, 20)},
        KeyCase{"k128", "secret", 128, "aes-128-cbc", "736563726574" + kZero16.substr(0, 20)},
        KeyCase{"k192", "secret", 192, "aes-192-cbc",
                "736563726574" + kZero16.substr(0, 20) + kZero16.substr(0, 16)},
        KeyCase{"k256", "secret", 256, "aes-256-cbc", "736563726574" + kZero16.substr(0, 20) + kZero16},
        // 20 characters: only the first 16 count.
        KeyCase{"long", "abcdefghijklmnopqrst", 64, "aes-128-cbc", "6162636465666768696a6b6c6d6e6f70"},
        // ':' and '@' are ordinary password bytes here.
        KeyCase{"colon_at", "a:b@c", 56, "aes-128-cbc", "613a624063" + kZero16.substr(0, 22)}),
    [](const auto& info) { return std::string(info.param.label); });

// Index and payload are encrypted independently: here the index needs the key while the payload
// can be read directly. The same options are then written again with another fill byte and IV.
TEST(Protection, PlainPayloadOptionAndKeyMaterialSettings) {
    TempDir dir;
    ExportOptions options;
    options.folder = dir.path();
    options.password = "secret";
    options.encryptPayload = false;
    CameraOptions camera;
    camera.codec = Codec::Jpeg;
    camera.width = 64;
    camera.height = 48;
    camera.entries = 2;
    options.cameras = {camera};
    Manifest m = WriteExport(options);
    EXPECT_FALSE(m.payloadEncrypted);
    auto idx = OpensslDecrypt(m.cameras[0].idx.string(), "aes-128-cbc",
                              "736563726574" + kZero16.substr(0, 20), "7305916482739150");
    ASSERT_FALSE(idx.empty());
    // The flag inside the encrypted index says that the payload is plain.
    EXPECT_EQ(idx[3081], 0);
    const auto bin = ReadFile(m.cameras[0].bin.string());
    EXPECT_EQ(bin[0], 0xFF);
    EXPECT_EQ(bin[1], 0xD8);

    // Other key material: fill byte 0x2A and another IV.
    options.keyFillByte = 0x2A;
    options.iv = "0123456789abcdef";
    m = WriteExport(options);
    idx = OpensslDecrypt(m.cameras[0].idx.string(), "aes-128-cbc", "7365637265742a2a2a2a2a2a2a2a2a2a",
                         "0123456789abcdef");
    ASSERT_FALSE(idx.empty());
    EXPECT_EQ(std::string(idx.begin(), idx.begin() + 8), "Vistran5");
    // AES-CBC needs an IV of one 16-byte block, so five characters are refused.
    options.iv = "short";
    EXPECT_THROW(WriteExport(options), std::runtime_error);
}

// Uses ExportCipher directly, without files. First the right key has to restore the bytes, so that
// the second half cannot pass merely because Decrypt fails for everything.
TEST(Protection, WrongKeyDoesNotYieldTheIndex) {
    const ExportCipher right("secret", 64, 0, "7305916482739150");
    const ExportCipher wrong("secreT", 64, 0, "7305916482739150");
    // As long as an index with two entries: 20800 + 2 * 36.
    std::vector<uint8_t> plain(20872, 0);
    std::copy_n("Vistran5", 8, plain.begin());
    const auto cipher = right.Encrypt(plain);
    std::vector<uint8_t> back;
    ASSERT_TRUE(right.Decrypt(cipher, back));
    EXPECT_EQ(back, plain);
    // A wrong key usually breaks the padding, but garbage can end in valid padding by chance,
    // about once in 256 keys. The check therefore accepts either a refusal or bytes that lack the
    // index magic.
    const bool ok = wrong.Decrypt(cipher, back);
    EXPECT_TRUE(!ok || std::string(back.begin(), back.begin() + 8) != "Vistran5");
}

} // namespace
