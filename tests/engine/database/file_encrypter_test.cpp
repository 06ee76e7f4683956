/*
 * Checks the file encryption against two outside references, the published CBC vectors and the
 * openssl command line, so that a mistake made alike in encrypting and decrypting still shows.
 * Repeatable pseudo-random plain text goes into a temporary folder, is encrypted there, and comes
 * back either as a decrypted file or through the reader that decrypts ranges in memory. The cipher
 * settings are shared by the whole process: one test changes them and restores them through a
 * guard, and the others rely on the defaults. The openssl program must be available for the
 * comparisons.
 */
#include "engine/database/file_encrypter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/database/encrypted_file_reader.h"
#include "tests/engine/database/hex_text.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ReadFile;

using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::WriteFile;

using hextext::KeyHex;
using hextext::ToHex;
std::vector<uint8_t> Hex(const std::string& hex) { return hextext::FromHex(hex); }

// Widens byte by byte, which is right for ASCII only; the test with an accented letter therefore
// passes a wide literal directly.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The standard fixes the output of mt19937 for a given seed, so the same n and seed give the same
// bytes on each run and a failure can be repeated.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// Restores the process-wide cipher settings after a test changes them.
struct SettingsGuard {
    // A destructor also runs when a failed ASSERT leaves the test early, so later tests still find
    // the defaults.
    ~SettingsGuard() { FileCipherSettings::Reset(); }
};

// NIST SP 800-38A, F.2.1 / F.2.3 / F.2.5: CBC-AES128/192/256 encryption.
TEST(FileEncrypter, MatchesTheNistCbcVectorsAndDecryptsAnyBlockFromItsPredecessor) {
    const std::vector<uint8_t> plain = Hex("6bc1bee22e409f96e93d7e117393172a"
                                           "ae2d8a571e03ac9c9eb76fac45af8e51"
                                           "30c81c46a35ce411e5fbc1191a0a52ef"
                                           "f69f2445df4f9b17ad2b417be66c3710");
    struct Vector {
        int bits;
        const char* key;
        const char* cipher;
    } vectors[] = {
        {128, "2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        {256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    for (const auto& v : vectors) {
        FileEncrypter::Key key;
        key.keyBits = v.bits;
        auto k = Hex(v.key);
        std::copy(k.begin(), k.end(), key.key);
        for (int i = 0; i < 16; ++i)
            key.iv[i] = static_cast<uint8_t>(i);
        // The vectors are unpadded. With PKCS padding the 64 plain bytes, already whole blocks,
        // would gain another full block and give 80 bytes of cipher text.
        key.padding = FileCipherSettings::Padding::None;

        std::vector<uint8_t> cipher;
        ASSERT_TRUE(FileEncrypter::EncryptBytes(key, plain.data(), plain.size(), &cipher));
        EXPECT_EQ(ToHex(cipher.data(), cipher.size()), v.cipher) << v.bits;
        std::vector<uint8_t> back;
        ASSERT_TRUE(FileEncrypter::DecryptBytes(key, cipher.data(), cipher.size(), &back));
        EXPECT_EQ(back, plain);
        // Blocks 2 and 3 alone, chained from block 1's cipher text.
        uint8_t part[32];
        // In CBC each plain block is the decrypted block XORed with the cipher block before it.
        // Counting from 0, block 1 at offset 16 therefore takes the place of the IV for blocks 2
        // and 3 at offset 32, and block 0 is not needed.
        ASSERT_TRUE(FileEncrypter::DecryptBlocks(key, cipher.data() + 16, cipher.data() + 32, 32, part));
        EXPECT_EQ(std::vector<uint8_t>(part, part + 32),
                  std::vector<uint8_t>(plain.begin() + 32, plain.end()));
        EXPECT_FALSE(FileEncrypter::DecryptBlocks(key, nullptr, cipher.data(), 15, part));
    }
}

TEST(FileEncrypter, WholeFilesMatchTheOpensslCommandLineForEveryKeyLength) {
    TempDir dir;
    const std::string plainPath = dir.file("plain.bin");
    // 70005 bytes are 4375 whole blocks and 5 bytes more, so the padding adds 11 bytes and the
    // cipher text is 70016 bytes long. This brings the last, partly filled block into the
    // comparison.
    const auto plain = Pattern(70000 + 5, 1);
    ASSERT_TRUE(WriteFile(plainPath, plain));
    const std::string ivHex = ToHex(reinterpret_cast<const uint8_t*>("7305916482739150"), 16);
    struct Case {
        int keyLength;
        const char* cipherName;
        size_t keyBytes;
        std::string password;
    } cases[] = {
        {0, "aes-128-cbc", 16, "pw"},       {56, "aes-128-cbc", 16, "s3cret:with@chars"},
        {64, "aes-128-cbc", 16, ""},        {128, "aes-128-cbc", 16, "sixteen-chars-ok"},
        {192, "aes-192-cbc", 24, "secret"}, {256, "aes-256-cbc", 32, "secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyLength);
        const std::string ours = dir.file("ours.enc"), theirs = dir.file("theirs.enc");
        ASSERT_TRUE(FileEncrypter::Encrypt_File(W(plainPath), W(ours), W(c.password), c.keyLength));
        std::string cmd = "openssl enc -" + std::string(c.cipherName) + " -K " +
                          KeyHex(c.password.substr(0, 16), c.keyBytes) + " -iv " + ivHex + " -in " +
                          ShellQuote(plainPath) + " -out " + ShellQuote(theirs);
        ASSERT_EQ(testsupport::Run(cmd), 0) << cmd;
        EXPECT_EQ(ReadFile(ours), ReadFile(theirs));

        const std::string back = dir.file("back.bin");
        // Decrypts the file written by openssl, not our own, so decryption is checked
        // independently too. Mind the argument order: the key length comes first here but last in
        // Encrypt_File.
        ASSERT_TRUE(FileEncrypter::Decrypt_File(c.keyLength, W(theirs), W(back), W(c.password)));
        EXPECT_EQ(ReadFile(back), plain);
    }
}

TEST(FileEncrypter, KeyFromPasswordIsCutAfterSixteenBytesAndUsesUtf8) {
    auto a = FileEncrypter::MakeKey(56, L"abcdefghijklmnopqrst");
    auto b = FileEncrypter::MakeKey(56, L"abcdefghijklmnop");
    EXPECT_EQ(ToHex(a.key, 32), ToHex(b.key, 32));
    EXPECT_EQ(a.keyBits, 128);
    auto u = FileEncrypter::MakeKey(64, L"\u00e9");
    // U+00E9 is C3 A9 in UTF-8; the other 14 bytes of the key are the default fill byte, 0.
    EXPECT_EQ(ToHex(u.key, 16), "c3a90000000000000000000000000000");
    // Lengths between the AES key sizes go up to the next one: 129 gives 192 and 193 gives 256.
    // Everything up to 128 gives 128, even a negative length.
    EXPECT_EQ(FileEncrypter::MakeKey(129, L"x").keyBits, 192);
    EXPECT_EQ(FileEncrypter::MakeKey(193, L"x").keyBits, 256);
    EXPECT_EQ(FileEncrypter::MakeKey(-5, L"x").keyBits, 128);
}

TEST(FileEncrypter, SettingsChangeFillByteIvAndPadding) {
    SettingsGuard guard;
    TempDir dir;
    const std::string plainPath = dir.file("plain.bin"), ours = dir.file("ours"), theirs = dir.file("theirs");
    ASSERT_TRUE(WriteFile(plainPath, Pattern(4096, 2)));
    FileCipherSettings s;
    s.iv = "ABCDEFGHIJKLMNOP";
    s.keyFillByte = 0x20;
    s.padding = FileCipherSettings::Padding::None;
    // The IV must fill one AES block of 16 bytes; this one has 5 and is refused.
    EXPECT_FALSE(FileCipherSettings::Set(FileCipherSettings{"short", 0, s.padding}));
    ASSERT_TRUE(FileCipherSettings::Set(s));
    ASSERT_TRUE(FileEncrypter::Encrypt_File(W(plainPath), W(ours), L"pw", 64));
    std::string cmd = "openssl enc -aes-128-cbc -nopad -K " + KeyHex("pw", 16, 0x20) + " -iv " +
                      ToHex(reinterpret_cast<const uint8_t*>("ABCDEFGHIJKLMNOP"), 16) + " -in " +
                      ShellQuote(plainPath) + " -out " + ShellQuote(theirs);
    ASSERT_EQ(testsupport::Run(cmd), 0);
    EXPECT_EQ(ReadFile(ours), ReadFile(theirs));
    // 4096 is a multiple of 16, which encrypting without padding requires. The size stays the
    // same, where PKCS padding would make it 4112.
    EXPECT_EQ(ReadFile(ours).size(), 4096u);
}

TEST(FileEncrypter, FailuresLeaveNoPartialOutputAndNeverTouchAnExistingFile) {
    TempDir dir;
    const std::string plainPath = dir.file("plain"), enc = dir.file("enc"), out = dir.file("out");
    ASSERT_TRUE(WriteFile(plainPath, Pattern(1000, 3)));
    ASSERT_TRUE(FileEncrypter::Encrypt_File(W(plainPath), W(enc), L"right", 56));

    // Missing input, missing output folder.
    EXPECT_FALSE(FileEncrypter::Decrypt_File(56, W(dir.file("missing")), W(out), L"right"));
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(FileEncrypter::Decrypt_File(56, W(enc), W(dir.file("no/such/dir/out")), L"right"));

    // Wrong password: refused (bad padding) or random bytes; an existing
    // output is replaced only on success.
    ASSERT_TRUE(WriteFile(out, "keep", 4));
    // Either outcome is possible: a wrong key turns the last block into random bytes, and roughly
    // one such block in 256 happens to end in valid padding. The result is kept because it decides
    // what out holds from here on.
    bool ok = FileEncrypter::Decrypt_File(56, W(enc), W(out), L"wrong");
    if (ok)
        EXPECT_NE(ReadFile(out), ReadFile(plainPath));
    else
        EXPECT_EQ(ReadFile(out), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));

    // A cipher text that is not whole blocks.
    const std::string cut = dir.file("cut");
    auto bytes = ReadFile(enc);
    // 1000 plain bytes become 1008 with padding; less 3 that is 1005, which is not a multiple of
    // 16.
    ASSERT_TRUE(WriteFile(cut, bytes.data(), bytes.size() - 3));
    EXPECT_FALSE(FileEncrypter::Decrypt_File(56, W(cut), W(out), L"right"));
    EXPECT_EQ(ReadFile(out).size(), ok ? ReadFile(out).size() : 4u);

    // Decrypting a file onto itself would destroy it.
    EXPECT_FALSE(FileEncrypter::Decrypt_File(56, W(enc), W(enc), L"right"));
    EXPECT_EQ(ReadFile(enc), bytes);

    // Nothing left beside the output.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".XXXXXX"), std::string::npos);
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file();
    // The count finds a leftover whatever its name is.
    EXPECT_EQ(files, 4u); // plain, enc, out, cut

    // The decrypted copy is private.
    ASSERT_TRUE(FileEncrypter::Decrypt_File(56, W(enc), W(dir.file("private")), L"right"));
    // Tests the mode against 077, all rights of group and others: 0600 leaves nothing, while 0644
    // would leave 044 and fail.
    auto perms = std::filesystem::status(dir.file("private")).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

TEST(EncryptedFileReader, DecryptsAnyRangeInMemory) {
    TempDir dir;
    const std::string plainPath = dir.file("plain"), enc = dir.file("enc");
    // Longer than one decryption step, not a whole number of blocks.
    const auto plain = Pattern(600 * 1024 + 7, 4);
    ASSERT_TRUE(WriteFile(plainPath, plain));
    ASSERT_TRUE(FileEncrypter::Encrypt_File(W(plainPath), W(enc), L"pass:word@host", 64));

    EncryptedFileReader reader;
    ASSERT_TRUE(reader.Open(enc, 64, L"pass:word@host"));
    // The size is that of the plain text: 614407, not the 614416 bytes of the padded file.
    EXPECT_EQ(reader.Size(), plain.size());
    std::mt19937 rng(5);
    struct Range {
        uint64_t pos;
        size_t n;
    };
    // Covers the edges: inside one block, across a block boundary (15 and 16), exactly one block,
    // from one byte before 256 KiB, the whole file, its last bytes, a range running past the end,
    // and one starting at the end.
    std::vector<Range> ranges = {{0, 1},
                                 {0, 16},
                                 {15, 2},
                                 {16, 16},
                                 {262143, 300},
                                 {0, plain.size()},
                                 {plain.size() - 7, 7},
                                 {plain.size() - 20, 100},
                                 {plain.size(), 10}};
    for (int i = 0; i < 40; ++i) {
        uint64_t pos = rng() % plain.size();
        ranges.push_back({pos, static_cast<size_t>(rng() % 5000)});
    }
    for (const auto& r : ranges) {
        std::vector<uint8_t> got(r.n);
        size_t n = reader.ReadAt(r.pos, got.data(), r.n);
        // The position is compared first because the unsigned subtraction would wrap for one past
        // the end. For the range starting 20 bytes before the end, the smaller of 100 and 20 gives
        // 20.
        size_t expect = r.pos >= plain.size() ? 0 : std::min<size_t>(r.n, plain.size() - r.pos);
        ASSERT_EQ(n, expect) << r.pos << "+" << r.n;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, plain.begin() + r.pos)) << r.pos << "+" << r.n;
    }

    // A wrong password is refused by the padding check (or, rarely, reads
    // random bytes); a damaged length is refused.
    EncryptedFileReader wrong;
    if (wrong.Open(enc, 64, L"nope")) {
        std::vector<uint8_t> head(64);
        wrong.ReadAt(0, head.data(), head.size());
        EXPECT_FALSE(std::equal(head.begin(), head.end(), plain.begin()));
    }
    auto bytes = ReadFile(enc);
    ASSERT_TRUE(WriteFile(dir.file("cut"), bytes.data(), bytes.size() - 1));
    EncryptedFileReader cut;
    EXPECT_FALSE(cut.Open(dir.file("cut"), 64, L"pass:word@host"));
    ASSERT_TRUE(WriteFile(dir.file("empty"), nullptr, 0));
    // Padding makes even an empty plain text 16 bytes long, so a file of 0 bytes cannot be a valid
    // cipher text.
    EXPECT_FALSE(cut.Open(dir.file("empty"), 64, L"pass:word@host"));
    EXPECT_FALSE(cut.Open(dir.file("missing"), 64, L"pass:word@host"));
}

TEST(EncryptedFileReader, ATruncatedFileGivesShortReadsNotGarbage) {
    TempDir dir;
    const std::string plainPath = dir.file("plain"), enc = dir.file("enc");
    const auto plain = Pattern(100000, 6);
    ASSERT_TRUE(WriteFile(plainPath, plain));
    ASSERT_TRUE(FileEncrypter::Encrypt_File(W(plainPath), W(enc), L"pw", 56));
    EncryptedFileReader reader;
    // Opening has to come before the cut. 50000 is itself a multiple of 16, so this is about a
    // reader that has accepted the full length and then finds fewer bytes on disk.
    ASSERT_TRUE(reader.Open(enc, 56, L"pw"));
    std::filesystem::resize_file(enc, 50000); // someone cuts the file while it is open
    std::vector<uint8_t> got(plain.size());
    size_t n = reader.ReadAt(0, got.data(), got.size());
    EXPECT_LE(n, 50000u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, plain.begin()));
    // 60000 lies inside the length known when the file was opened but past the cut, so nothing can
    // be read there.
    EXPECT_EQ(reader.ReadAt(60000, got.data(), 100), 0u);
}

} // namespace
