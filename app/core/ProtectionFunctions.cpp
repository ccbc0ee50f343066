/*
 * Protects remembered pass phrases and profile values with RSA and keeps the Accounts list that a
 * login works on. Each encrypt or decrypt call builds a new cipher object through MakeRsa, which
 * installs the program's random generator for padding once per process. AccountIndex,
 * AccountNumbers and StoredPassPhraseValue each split a line at the list's name-value separator.
 * LoginWith uses them to add or update the account's line and to resolve the marker to the
 * remembered pass phrase. It then sets CurrentAccount under ResultLock before calling the
 * installed login requests.
 */
#include "app/core/ProtectionFunctions.h"

#include <mutex>

#include "auxcipher/AxRSA.h"
#include "auxcipher/AxRandom.h"

namespace app {

const std::string StoredPassPhraseMarker(8, '\x01');

namespace {

// The two key pairs, as stored key records (modulus, exponent). Changing
// them makes every remembered pass phrase and saved profile unreadable.
const unsigned char PassPhrasePrivate[39] = {
    0x30, 0x25, 0x02, 0x10, 0x51, 0x14, 0xe2, 0xb9, 0x55, 0x14, 0x24, 0x70, 0x79, 0x75,
    0xda, 0xcb, 0x74, 0x7f, 0x5f, 0x9c, 0x02, 0x11, 0x00, 0xd5, 0xb6, 0xaf, 0x8a, 0xb3,
    0x7a, 0xc6, 0x02, 0x22, 0x5e, 0xf7, 0xc1, 0xf3, 0xf8, 0x26, 0x73};
const unsigned char PassPhrasePublic[24] = {0x30, 0x16, 0x02, 0x10, 0x51, 0x14, 0xe2, 0xb9,
                                            0x55, 0x14, 0x24, 0x70, 0x79, 0x75, 0xda, 0xcb,
                                            0x74, 0x7f, 0x5f, 0x9c, 0x02, 0x02, 0x7d, 0x38};
const unsigned char ProfilePrivate[39] = {
    0x30, 0x25, 0x02, 0x11, 0x00, 0xa7, 0x15, 0x21, 0x63, 0x38, 0x9b, 0xcc, 0xcf, 0x1a,
    0xde, 0xbf, 0x78, 0x76, 0x96, 0x9c, 0xa4, 0x02, 0x10, 0x3b, 0x40, 0x29, 0x79, 0x96,
    0x69, 0xba, 0x86, 0xfa, 0x13, 0xe0, 0xb0, 0x27, 0x36, 0x76, 0x77};
const unsigned char ProfilePublic[25] = {0x30, 0x17, 0x02, 0x11, 0x00, 0xa7, 0x15, 0x21, 0x63,
                                         0x38, 0x9b, 0xcc, 0xcf, 0x1a, 0xde, 0xbf, 0x78, 0x76,
                                         0x96, 0x9c, 0xa4, 0x02, 0x02, 0x03, 0x3d};

template <size_t NPriv, size_t NPub>
std::unique_ptr<auxcipher::TAxRSA> MakeRsa(const unsigned char (&priv)[NPriv], const unsigned char (&pub)[NPub]) {
    // The padding bytes come from the program's general generator.
    static std::once_flag randomInstalled;
    // call_once installs the generator exactly once, even when the first cipher objects are made
    // on several threads at the same time.
    std::call_once(randomInstalled, [] { auxcipher::SetGeneralRandom([](int32_t range) { return Random(range); }); });
    auto rsa = std::make_unique<auxcipher::TAxRSA>();
    rsa->SetKeySize(auxcipher::aks128);
    rsa->PrimeTestIterations = 20;
    rsa->RsaPrivateKey->LoadKeyFromStream(std::string_view(reinterpret_cast<const char*>(priv), NPriv));
    rsa->RsaPublicKey->LoadKeyFromStream(std::string_view(reinterpret_cast<const char*>(pub), NPub));
    return rsa;
}

std::mutex gRequestsMutex;
TLoginRequests gLoginRequests;

}  // namespace

std::string EncryptPassPhrase(std::string_view plain) {
    // Each call builds its own cipher object, so calls share no cipher state.
    return MakeRsa(PassPhrasePrivate, PassPhrasePublic)->EncryptText(plain);
}

platform::TSecureBytes DecryptPassPhrase(const std::string& cipher) {
    return MakeRsa(PassPhrasePrivate, PassPhrasePublic)->DecryptSecret(cipher);
}

std::string EncryptProfileValue(const std::string& plain) {
    return MakeRsa(ProfilePrivate, ProfilePublic)->EncryptText(plain);
}

std::string DecryptProfileValue(const std::string& cipher) {
    return MakeRsa(ProfilePrivate, ProfilePublic)->DecryptText(cipher);
}

int AccountIndex(const std::string& number) {
    // An empty number never matches any line.
    if (number.empty()) return -1;
    for (int i = 0; i < Accounts.Count(); ++i) {
        const std::string& line = Accounts[i];
        const size_t sep = line.find(Accounts.NameValueSeparator());
        // A line without the separator counts as its number as a whole.
        const std::string name = sep == std::string::npos ? line : line.substr(0, sep);
        if (SameText(name, number)) return i;
    }
    return -1;
}

TStringArray AccountNumbers() {
    TStringArray out;
    for (int i = 0; i < Accounts.Count(); ++i) {
        const std::string& line = Accounts[i];
        const size_t sep = line.find(Accounts.NameValueSeparator());
        std::string name = sep == std::string::npos ? line : line.substr(0, sep);
        // Lines whose number part is empty are left out.
        if (!name.empty()) out.push_back(std::move(name));
    }
    return out;
}

std::string StoredPassPhraseValue(const std::string& number) {
    const int i = AccountIndex(number);
    if (i < 0) return std::string();
    const std::string& line = Accounts[i];
    const size_t sep = line.find(Accounts.NameValueSeparator());
    // With no separator there is nothing remembered, so the result is "".
    return sep == std::string::npos ? std::string() : line.substr(sep + 1);
}

bool HasStoredPassPhrase(const std::string& number) {
    const std::string value = StoredPassPhraseValue(number);
    if (value.empty()) return false;
    try {
        // The decrypted value is thrown away; only whether decryption succeeds matters here.
        DecryptPassPhrase(value);
        return true;
    } catch (const platform::Exception&) {
        return false;
    }
}

void SetLoginRequests(TLoginRequests requests) {
    std::lock_guard<std::mutex> g(gRequestsMutex);
    gLoginRequests = std::move(requests);
}

bool LoginWith(const std::string& number, bool remember, const platform::TSecureBytes& passwordText,
               bool& added) {
    added = false;
    int index = AccountIndex(number);
    if (index < 0) {
        // A new line is appended with an empty value, so every existing line keeps its index.
        index = Accounts.Add(number + Accounts.NameValueSeparator());
        added = true;
    }
    const bool holdsMarker = passwordText == StoredPassPhraseMarker;
    bool stored = false;
    // A marker means the edit shows a pass phrase that is already remembered, so it is neither
    // encrypted nor stored again.
    if (remember && !holdsMarker) {
        const std::string& line = Accounts[index];
        // The number is kept as it stands in the line, and only the value after the separator is
        // replaced.
        const std::string name = line.substr(0, line.find(Accounts.NameValueSeparator()));
        Accounts.SetString(index, name + Accounts.NameValueSeparator() + EncryptPassPhrase(passwordText));
        stored = true;
    }
    const platform::TSecureBytes passPhrase =
        holdsMarker ? DecryptPassPhrase(StoredPassPhraseValue(number)) : passwordText;
    TLoginRequests requests;
    {
        std::lock_guard<std::mutex> g(gRequestsMutex);
        // The callback is copied under its mutex and called later, outside every lock.
        requests = gLoginRequests;
    }
    {
        platform::TLockGuard lock(ResultLock);
        CurrentAccount.Number.clear();
        CurrentAccount.PassPhrase = passPhrase;
        CurrentAccount.Name.clear();
        // Set under ResultLock, so the next notify answer after this login only sets the baseline.
        FirstNotify = true;
    }
    if (requests) requests(number, passPhrase);
    return stored;
}

bool DeleteAccountLine(const std::string& number) {
    const int i = AccountIndex(number);
    if (i < 0) return false;
    Accounts.Delete(i);
    // The file is written at once, so the deleted account does not come back at the next start.
    SaveAccounts();
    return true;
}

}  // namespace app
