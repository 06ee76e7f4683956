#pragma once
// The file cipher of protected exports: AES in CBC mode over a whole file.
//
// Key: 16 bytes of the settings' fill byte with the first min(16, length)
// bytes of the UTF-8 password copied over the start (longer passwords are cut
// after 16 bytes). The key-length setting is a bit count: up to 128 selects
// AES-128; up to 192 AES-192 and above that AES-256, the 16 key bytes then
// followed by zero bytes. IV and padding come from FileCipherSettings.
//
// Whole-file operations write their output file (mode 0600: it may hold
// decrypted evidence) and never leave a partial one behind: on any failure the
// output is removed and an existing file of that name is left as it was. The
// in-memory operations never touch the disk; EncryptedFileReader decrypts
// byte ranges of an encrypted file on demand.
//
// Stateless; every call may run on any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/file_cipher_settings.h"

class FileEncrypter {
public:
    static constexpr size_t kBlockSize = 16;

    // Cipher key, IV and padding in effect for one operation.
    struct Key {
        int keyBits = 128; // 128, 192 or 256
        uint8_t key[32] = {};
        uint8_t iv[kBlockSize] = {};
        FileCipherSettings::Padding padding = FileCipherSettings::Padding::Pkcs7;
    };
    // The key for a password and key-length setting under the current settings.
    static Key MakeKey(int keyLength, const std::wstring& password);

    // Decrypts the input file into the output file; true on success. A wrong
    // password fails (bad padding) or yields random bytes without a database
    // magic. Input and output must be different files.
    static bool Decrypt_File(int keyLength, const std::wstring& inputPath, const std::wstring& outputPath,
                             const std::wstring& password);
    // Encrypts the input file into the output file with the same settings.
    static bool Encrypt_File(const std::wstring& inputPath, const std::wstring& outputPath,
                             const std::wstring& password, int keyLength);

    // Whole buffers in memory, with padding as set.
    static bool DecryptBytes(const Key& key, const uint8_t* cipher, size_t n, std::vector<uint8_t>* plain);
    static bool EncryptBytes(const Key& key, const uint8_t* plain, size_t n, std::vector<uint8_t>* cipher);

    // Decrypts n bytes (a multiple of 16) of whole cipher blocks without
    // padding. previousBlock is the 16 cipher bytes before the first block, or
    // null when the first block is the file's first (the IV is used). This is
    // all CBC needs to decrypt any range of a file.
    static bool DecryptBlocks(const Key& key, const uint8_t* previousBlock, const uint8_t* cipher, size_t n,
                              uint8_t* plain);
};
