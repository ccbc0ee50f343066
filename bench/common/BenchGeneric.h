#pragma once
// One switch for every benchmark: MARAVEL_GENERIC=1 (any value but empty or
// "0") runs our portable code only (no AES/SHA instructions, no BMI2/ADX
// field or big-integer word assembly, no AVX-512 IFMA exponentiation) and limits libcrypto to
// the same base x86-64 instruction set through OPENSSL_ia32cap, so that each
// row reads as the speed on a processor without those extensions.

namespace bench {

// The OPENSSL_ia32cap value of a generic run: clears PCLMULQDQ, SSSE3, XOP,
// FMA, SSE4.1/4.2, MOVBE, AES-NI, AVX and F16C from the first capability
// word and every leaf-7 feature (BMI1/2, ADX, AVX2, AVX-512, SHA, VAES).
inline constexpr const char* GenericPeerCapabilities = "~0x32581A0200000000:0";

// Reads MARAVEL_GENERIC. In a generic run it switches our processor-specific
// paths off and, since libcrypto reads its capability mask once when it is
// loaded, runs the program again with OPENSSL_ia32cap set unless the
// environment already sets it. Call first thing in main, before argv is
// parsed. True in a generic run.
bool ApplyProcessorChoice(char** argv);

// "native" or "generic (peer OPENSSL_ia32cap=...)", for the tables' heading.
const char* ProcessorChoiceLabel();

}  // namespace bench
