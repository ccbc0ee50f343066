# Writes the service's certificate bundle (DER PKCS#7) into a C++ source as a
# byte array: cmake -DIN=<bundle> -DOUT=<source> -P EmbedCertificates.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Generated at build time from the service's certificate bundle.
#include \"app/core/Constants.h\"

namespace app {

namespace {
const unsigned char ServiceCertificateBytes[] = {
    ${bytes}0};
}  // namespace

std::string_view ServiceCertificates() {
    return std::string_view(reinterpret_cast<const char*>(ServiceCertificateBytes), ${size});
}

}  // namespace app
")
file(RENAME "${OUT}.tmp" "${OUT}")
