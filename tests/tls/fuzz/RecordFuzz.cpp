// Received bytes through record assembly and record unprotection: the first
// input byte picks the protection (none, AES-128-CBC/SHA-1 over TLS 1.0,
// 3DES/SHA-1 over SSL 3.0, RC4/MD5), the rest arrive in pieces whose sizes
// the input also chooses.
#include <cstddef>
#include <cstdint>

#include "tls/TlsCipherSuites.h"
#include "tls/TlsRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 2) return 0;
    struct Choice {
        uint8_t Bulk, Mac, Minor;
    } const Choices[] = {{tls::bcNull, 0, 1}, {tls::bcAES128, tls::macSHA1, 1}, {tls::bc3DES, tls::macSHA1, 0},
                         {tls::bcRC4_128, tls::macMD5, 1}};
    const Choice& C = Choices[Data[0] % 4];
    const int32_t Piece = 1 + Data[1] % 64;
    Data += 2;
    Size -= 2;
    tls::TRecordCipherState State;
    if (C.Bulk != tls::bcNull) {
        tls::KeyBlock Keys;
        const tls::TBulkCipherInfo* I = tls::BulkCipherInfo(C.Bulk);
        Keys.MacSecretLength = uint8_t(tls::MacLength(C.Mac));
        Keys.KeyLength = I->KeyLength;
        Keys.IVLength = I->IVLength;
        for (int i = 0; i < 32; ++i) Keys.ClientWriteKey[i] = uint8_t(i * 7 + 1);
        if (State.SetUp(C.Bulk, C.Mac, C.Minor, Keys, true) != -1) __builtin_trap();
    }
    tls::TRecordReader Reader;
    size_t Pos = 0;
    while (Pos < Size) {
        const int32_t N = int32_t(Size - Pos < size_t(Piece) ? Size - Pos : size_t(Piece));
        const int32_t Used = Reader.Feed(Data + Pos, N);
        Pos += size_t(Used);
        if (Reader.Alert() >= 0) break;
        if (Reader.Ready()) {
            int32_t Plain = 0;
            const int32_t Alert = State.Unprotect(Reader.Record(), Reader.RecordLength(), Plain);
            if (Alert < 0 && (Plain < 0 || Plain > Reader.RecordLength() - 5)) __builtin_trap();
            Reader.Next();
        } else if (Used == 0) {
            __builtin_trap();  // neither progress nor a record nor an alert
        }
    }
    return 0;
}
