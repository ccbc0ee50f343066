// The X9.62 prime curves.
#include "mpint/MpEC_X9_62Curves.h"

#include "mpint/MpEC_NISTCurves.h"
#include "mpint/MpInternal.h"

namespace mpint {
using namespace detail;

namespace {
// prime192v2
constexpr uint32_t Prime192v2_P[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF};
// The remaining tables of each curve share its P table's word order and count; the three prime192
// tables of P hold the same words as P192_P, and the three prime239 tables of P hold identical
// words.
constexpr uint32_t Prime192v2_B[] = {0xCC22D6DF, 0xB95C6B25, 0xE49C0D63, 0x64A4E598, 0x0C393AA2, 0x1668D953};
constexpr uint32_t Prime192v2_N[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0x5FB1A724, 0xDC804186, 0x48D8DD31};
constexpr uint32_t Prime192v2_Gx[] = {0xEEA2BAE7, 0xE1497842, 0xF2DE7769, 0xCFE9C989, 0xC072AD69, 0x6F48034A};
constexpr uint32_t Prime192v2_Gy[] = {0x6574D11D, 0x69B6EC7A, 0x672BB82A, 0x083DF2F2, 0xB0847DE9, 0x70B2DE15};
// prime192v3
constexpr uint32_t Prime192v3_P[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF};
constexpr uint32_t Prime192v3_B[] = {0x22123DC2, 0x395A05CA, 0xA7423DAE, 0xCCC94760, 0xA7D46225, 0x6BD56916};
constexpr uint32_t Prime192v3_N[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x7A62D031, 0xC83F4294, 0xF640EC13};
constexpr uint32_t Prime192v3_Gx[] = {0x7D297781, 0x00C65A1D, 0xA1783716, 0x588DCE2B, 0x8B4AEE8E, 0x228F1896};
constexpr uint32_t Prime192v3_Gy[] = {0x38A90F22, 0x63733733, 0x4B49DCB6, 0x6A6DC8F9, 0x978ACA76, 0x48A943B0};
// prime239v1
constexpr uint32_t Prime239v1_P[] = {0x00007FFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF7FFF, 0xFFFFFFFF, 0x80000000, 0x00007FFF, 0xFFFFFFFF};
constexpr uint32_t Prime239v1_B[] = {0x00006B01, 0x6C3BDCF1, 0x8941D0D6, 0x54921475, 0xCA71A9DB, 0x2FB27D1D, 0x37796185, 0xC2942C0A};
constexpr uint32_t Prime239v1_N[] = {0x00007FFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF7FFF, 0xFF9E5E9A, 0x9F5D9071, 0xFBD15226, 0x88909D0B};
constexpr uint32_t Prime239v1_Gx[] = {0x00000FFA, 0x963CDCA8, 0x816CCC33, 0xB8642BED, 0xF905C3D3, 0x58573D3F, 0x27FBBD3B, 0x3CB9AAAF};
constexpr uint32_t Prime239v1_Gy[] = {0x00007DEB, 0xE8E4E90A, 0x5DAE6E40, 0x54CA530B, 0xA04654B3, 0x6818CE22, 0x6B39FCCB, 0x7B02F1AE};
// prime239v2
constexpr uint32_t Prime239v2_P[] = {0x00007FFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF7FFF, 0xFFFFFFFF, 0x80000000, 0x00007FFF, 0xFFFFFFFF};
constexpr uint32_t Prime239v2_B[] = {0x0000617F, 0xAB683257, 0x6CBBFED5, 0x0D99F024, 0x9C3FEE58, 0xB94BA003, 0x8C7AE84C, 0x8C832F2C};
constexpr uint32_t Prime239v2_N[] = {0x00007FFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF8000, 0x00CFA7E8, 0x594377D4, 0x14C03821, 0xBC582063};
constexpr uint32_t Prime239v2_Gx[] = {0x000038AF, 0x09D98727, 0x705120C9, 0x21BB5E9E, 0x26296A3C, 0xDCF2F357, 0x57A0EAFD, 0x87B830E7};
constexpr uint32_t Prime239v2_Gy[] = {0x00005B01, 0x25E4DBEA, 0x0EC7206D, 0xA0FC01D9, 0xB081329F, 0xB555DE6E, 0xF460237D, 0xFF8BE4BA};
// prime239v3
constexpr uint32_t Prime239v3_P[] = {0x00007FFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF7FFF, 0xFFFFFFFF, 0x80000000, 0x00007FFF, 0xFFFFFFFF};
constexpr uint32_t Prime239v3_B[] = {0x00002557, 0x05FA2A30, 0x6654B1F4, 0xCB03D6A7, 0x50A30C25, 0x0102D498, 0x8717D9BA, 0x15AB6D3E};
constexpr uint32_t Prime239v3_N[] = {0x00007FFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF7FFF, 0xFF975DEB, 0x41B3A605, 0x7C3C4321, 0x46526551};
constexpr uint32_t Prime239v3_Gx[] = {0x00006768, 0xAE8E18BB, 0x92CFCF00, 0x5C949AA2, 0xC6D94853, 0xD0E660BB, 0xF854B1C9, 0x505FE95A};
constexpr uint32_t Prime239v3_Gy[] = {0x00001607, 0xE6898F39, 0x0C06BC1D, 0x552BAD22, 0x6F3B6FCF, 0xE48B6E81, 0x8499AF18, 0xE3ED6CF3};
}  // namespace

// These two are built by the NIST builders, so unlike the other five here they store A reduced
// modulo P and carry those curves' reduce and multiply-reduce routines.
void ECCurvePrime192v1(TECCurve& Curve) { ECCurveP192(Curve); }
void ECCurvePrime256v1(TECCurve& Curve) { ECCurveP256(Curve); }

// Expands to ECCurveName over this file's tables with A kept as -3 and no multiply-reduce routine;
// Reduce may be nullptr.
#define MP_CURVE(Name, Words, Reduce)                                                                       \
    void ECCurve##Name(TECCurve& Curve) {                                                                   \
        BuildCurve(Curve, Name##_P, Name##_B, Name##_N, Name##_Gx, Name##_Gy, Words, true, Reduce, nullptr); \
    }

// prime192v2 and prime192v3 take P192Reduce, whose word sums hold for them because their P words
// equal P192_P's; the prime239 curves get no reduction routine and, through the match forms, can
// adopt none.
MP_CURVE(Prime192v2, 6, P192Reduce)
MP_CURVE(Prime192v3, 6, P192Reduce)
MP_CURVE(Prime239v1, 8, nullptr)
MP_CURVE(Prime239v2, 8, nullptr)
MP_CURVE(Prime239v3, 8, nullptr)

#define MP_MATCH(Name)                                                                                     \
    bool ECIsCurve##Name(const TECCurve& Curve) {                                                          \
        return MatchCurve(const_cast<TECCurve&>(Curve), ECCurve##Name, false);                             \
    }                                                                                                      \
    bool ECMatchCurve##Name(TECCurve& Curve) { return MatchCurve(Curve, ECCurve##Name, true); }

MP_MATCH(Prime192v1)
MP_MATCH(Prime192v2)
MP_MATCH(Prime192v3)
MP_MATCH(Prime239v1)
MP_MATCH(Prime239v2)
MP_MATCH(Prime239v3)
MP_MATCH(Prime256v1)

}  // namespace mpint
