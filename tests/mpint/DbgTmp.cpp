/*
 * Divides one fixed number by another with the internal magnitude division on little-endian 32-bit
 * limbs and prints the quotient and remainder, asserting nothing.
 */
#include <gtest/gtest.h>
#include "TestSupport.h"
#include "mpint/MpInternal.h"
using namespace mpint; using namespace mptest;
TEST(Dbg, X) {
  TMP p(Hex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED"));
  TMP a(Hex("1790FC5110675075516144E15A4F9014BFE9191238FF3F46782813AE16FD100C3FB900159"));
  auto u = detail::ToLE(a), v = detail::ToLE(p);
  std::vector<uint32_t> q(u.size()-v.size()+1), r(v.size());
  detail::DivMag(u.data(), u.size(), v.data(), v.size(), q.data(), r.data());
  // Limbs are printed from the last index down, so each line reads most significant first.
  for (size_t i = q.size(); i-- > 0;) printf("%08X", q[i]); printf("\n");
  for (size_t i = r.size(); i-- > 0;) printf("%08X", r[i]); printf("\n");
}
