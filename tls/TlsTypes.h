// The negotiated parameters of a connection and the key material derived
// from them. Both hold secrets and wipe themselves on destruction.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/SecureBytes.h"

namespace tls {

// A byte buffer that wipes its storage on every reallocation and release.
using TSecret = std::vector<uint8_t, platform::TWipingAllocator<uint8_t>>;

// Protocol versions as the (major, minor) pair of the record header.
enum : uint8_t { verMajor = 3, verSsl30 = 0, verTls10 = 1 };

struct SecurityParameters {
    uint8_t Entity = 0;  // 1 = client
    uint8_t BulkCipher = 0;
    uint8_t CipherType = 0;  // 0 stream, 1 block
    uint16_t KeyMaterialLength = 0;
    uint8_t IsExportable = 0;
    uint8_t MacAlgorithm = 0;
    uint8_t CompressionMethod = 0;
    uint8_t MasterSecret[48] = {};
    uint8_t ClientRandom[32] = {};
    uint8_t ServerRandom[32] = {};

    SecurityParameters() = default;
    SecurityParameters(const SecurityParameters&) = default;
    SecurityParameters& operator=(const SecurityParameters&) = default;
    ~SecurityParameters() { Wipe(); }
    void Wipe() noexcept;
};

struct KeyBlock {
    uint8_t MacSecretLength = 0;
    uint8_t ClientWriteMacSecret[64] = {};
    uint8_t ServerWriteMacSecret[64] = {};
    uint8_t KeyLength = 0;
    uint8_t ClientWriteKey[32] = {};
    uint8_t ServerWriteKey[32] = {};
    uint8_t IVLength = 0;
    uint8_t ClientWriteIV[32] = {};
    uint8_t ServerWriteIV[32] = {};

    KeyBlock() = default;
    KeyBlock(const KeyBlock&) = default;
    KeyBlock& operator=(const KeyBlock&) = default;
    ~KeyBlock() { Wipe(); }
    void Wipe() noexcept;
};

}  // namespace tls
