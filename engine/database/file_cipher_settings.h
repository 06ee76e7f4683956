#pragma once
// Key material of the file cipher that the exporting installation fixes: the
// initialisation vector, the byte that fills the key after the password, and
// the block padding of encrypted files. Process-wide values with the
// installation's defaults; every FileEncrypter and EncryptedFileReader call
// takes the values current at its start.
#include <cstdint>
#include <string>

class FileCipherSettings {
public:
    enum class Padding {
        Pkcs7, // PKCS#7: every file ends with 1 to 16 padding bytes
        None,  // the file is a whole number of 16-byte blocks, no padding
    };

    static constexpr const char* kDefaultIv = "7305916482739150";
    static constexpr uint8_t kDefaultKeyFillByte = 0x00;

    // 16 bytes used as the CBC initialisation vector.
    std::string iv = kDefaultIv;
    uint8_t keyFillByte = kDefaultKeyFillByte;
    Padding padding = Padding::Pkcs7;

    // The process-wide values (thread-safe).
    static FileCipherSettings Get();
    // Replaces them; false (nothing changed) when the IV is not 16 bytes.
    static bool Set(const FileCipherSettings& settings);
    // Back to the defaults above.
    static void Reset();
};
