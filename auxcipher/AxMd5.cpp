#include "auxcipher/AxMd5.h"

namespace auxcipher {

// The digest itself is crypto's; these keep this unit's own signatures.

void Md5Init(TMd5Context& c) { crypto::Md5Start(c); }

void Md5Update(TMd5Context& c, const void* data, size_t length) { crypto::Md5Add(c, data, length); }

void Md5Final(TMd5Context& c, TMd5Digest& digest) { crypto::Md5Finish(c, digest.data()); }

void Md5Buffer(TMd5Digest& digest, const void* buffer, size_t length) {
    TMd5Context c;
    Md5Init(c);
    Md5Update(c, buffer, length);
    Md5Final(c, digest);
}

TMd5Digest Md5String(std::string_view text) {
    TMd5Digest d;
    Md5Buffer(d, text.data(), text.size());
    return d;
}

}  // namespace auxcipher
