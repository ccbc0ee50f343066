// The server reads the client's second flight of a replayed handshake
// (Certificate, ClientKeyExchange, CertificateVerify, ChangeCipherSpec,
// Finished) with one message changed by the input, so that the checks of
// CertificateVerify and of the client's Finished run on changed messages.
#include "tests/tls/fuzz/ReplayHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static tlsfuzz::TStartup Startup;
    static const tlsfuzz::TReplayKeys Keys;
    tlsfuzz::TReplay R(Keys, Data, Size);
    tls::TSecret Hello, Flight;
    R.Client.Connect(Hello);
    tls::TSecret Answer = R.Feed(R.Server, Hello);
    tls::TSecret Second = R.Feed(R.Client, Answer);
    if (!R.Client.Active || !R.Server.Active) return 0;
    size_t Messages = 0;
    const tls::TSecret Changed =
        tlsfuzz::ChangeFlight(Second, false, R.Client.RecordLayer().Current(), R.Minor, R.Change, Messages);
    const tls::TSecret Last = R.Feed(R.Server, Changed);
    // The client reads the server's answer too (its Finished, or an alert).
    R.Feed(R.Client, Last);
    return 0;
}
