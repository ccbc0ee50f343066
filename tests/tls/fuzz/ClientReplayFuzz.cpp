// The client reads the server's messages of a replayed handshake with one
// changed by the input: one of the first flight (ServerHello, Certificate,
// CertificateRequest, ServerHelloDone; the server's transcript stays as it
// was) or, past them, the server's encrypted Finished, so that the check of
// the server's Finished runs on changed messages.
#include "tests/tls/fuzz/ReplayHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static tlsfuzz::TStartup Startup;
    static const tlsfuzz::TReplayKeys Keys;
    tlsfuzz::TReplay R(Keys, Data, Size);
    tls::TSecret Hello;
    R.Client.Connect(Hello);
    const tls::TSecret First = R.Feed(R.Server, Hello);
    size_t Messages = 0;
    const tls::SecurityParameters None{};
    const tls::TSecret ChangedFirst = tlsfuzz::ChangeFlight(First, true, None, R.Minor, R.Change, Messages);
    const tls::TSecret Second = R.Feed(R.Client, ChangedFirst);
    if (!R.Client.Active) return 0;
    const tls::TSecret Last = R.Feed(R.Server, Second);
    if (!R.Server.Active) {
        R.Feed(R.Client, Last);
        return 0;
    }
    // Messages counts on: the server's Finished is the next message.
    const tls::TSecret ChangedLast =
        tlsfuzz::ChangeFlight(Last, true, R.Server.RecordLayer().Current(), R.Minor, R.Change, Messages);
    R.Feed(R.Client, ChangedLast);
    return 0;
}
