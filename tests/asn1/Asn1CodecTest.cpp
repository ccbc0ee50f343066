// BER decoding and DER encoding: outside files round trip, agreement with
// openssl asn1parse, indefinite forms, typed decoding and hostile input.
#include <gtest/gtest.h>


#include "asn1/Asn1.h"
#include "Asn1TestUtil.h"

using namespace asn1;
using namespace asn1test;
namespace fs = std::filesystem;

namespace {

// Vectors from the Python cryptography package. If the folder is absent, OutsideFiles returns
// nothing and the test skips.
const fs::path kVectors = "/usr/lib/python3/dist-packages/cryptography_vectors";

// Decodes untyped and writes DER again.
std::string RoundTrip(const std::string& der) {
    // Decodes with no declared types, so every element becomes a generic node.
    TNodeHolder n;
    ASN1DecodeDER(der, n.Node);
    return n->ToDER();
}

// Every DER body in the outside files: .der files and PEM blocks.
std::vector<std::pair<std::string, std::string>> OutsideFiles() {
    std::vector<std::pair<std::string, std::string>> r;
    if (!fs::exists(kVectors)) return r;
    // A PEM file may hold several blocks. Each one is named by its path and label, and files of
    // any other extension are ignored.
    const char* labels[] = {"CERTIFICATE", "X509 CRL", "PRIVATE KEY", "PUBLIC KEY", "RSA PRIVATE KEY",
                            "RSA PUBLIC KEY", "EC PRIVATE KEY", "DSA PRIVATE KEY", "CERTIFICATE REQUEST"};
    for (const char* dir : {"x509/custom", "asymmetric/DER_Serialization", "asymmetric/PKCS8",
                            "asymmetric/PEM_Serialization", "asymmetric/Traditional_OpenSSL_Serialization",
                            "asymmetric/public/PKCS1"}) {
        fs::path d = kVectors / dir;
        if (!fs::exists(d)) continue;
        for (const auto& e : fs::directory_iterator(d)) {
            if (!e.is_regular_file()) continue;
            std::string ext = e.path().extension().string();
            std::string data = ReadFile(e.path());
            if (ext == ".der") {
                r.emplace_back(e.path().string(), data);
            } else if (ext == ".pem") {
                for (const char* l : labels)
                    for (auto& b : PemBlocks(data, l)) r.emplace_back(e.path().string() + " " + l, b);
            }
        }
    }
    return r;
}

// A preorder walk: offset, depth, header length, length, constructed.
struct TLine {
    // Offset, depth, header length and length in asn1parse's order, with L set to -1 for an
    // indefinite length as in the nodes.
    int64_t Offset, Depth, HL, L;
    bool Cons;
    // A defaulted comparison, so rows match field by field.
    bool operator==(const TLine&) const = default;
};

// Emits rows in asn1parse's order: each node before its children. The offset moves past the
// header, then past the contents or the children.
void Walk(TASN1Struct* n, int64_t& offset, int64_t depth, std::vector<TLine>& out) {
    out.push_back({offset, depth, n->HeaderLength, n->Length, n->Constructed});
    offset += n->HeaderLength;
    if (n->Constructed) {
        for (int32_t i = 0; i < std::max(n->ItemCount(), 0); ++i) Walk(n->Item(i), offset, depth + 1, out);
        // An indefinite node ends with an end-of-contents marker. asn1parse lists it as its own
        // primitive row one level deeper, with header length 2 and length 0, and the offset skips
        // its two octets.
        if (n->Length < 0) {
            out.push_back({offset, depth + 1, 2, 0, false});
            offset += 2;
        }
    } else {
        offset += n->Length;
    }
}

// Reads lines such as "0:d=0 hl=4 l= 123 cons: SEQUENCE" and skips any line that does not yield
// all five fields.
std::vector<TLine> ParseAsn1Parse(const std::string& text) {
    std::vector<TLine> r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        long long off, d, hl;
        char len[32], kind[8];
        // %7[a-z] stops at the colon, taking "cons" or "prim".
        if (std::sscanf(line.c_str(), " %lld:d=%lld hl=%lld l=%31s %7[a-z]", &off, &d, &hl, len, kind) != 5) continue;
        // asn1parse prints "inf" for an indefinite length, mapped to -1.
        int64_t l = std::string(len) == "inf" ? -1 : std::stoll(len);
        r.push_back({off, d, hl, l, std::string(kind) == "cons"});
    }
    return r;
}

// Primitive contents in document order, joined: the same for every BER form of a value.
void Leaves(TASN1Struct* n, std::string& out) {
    // A constructed node contributes only its children's contents, so a string split into segments
    // joins to the same text as its primitive form.
    if (n->Constructed) {
        for (int32_t i = 0; i < std::max(n->ItemCount(), 0); ++i) Leaves(n->Item(i), out);
    } else {
        out.append(n->Contents());
    }
}

// Made once with the openssl command line in a temp folder: a self-signed RSA certificate, a CRL
// it signs, RSA and EC private keys, and one CMS signed message written both streamed (indefinite
// BER) and as DER. Ok stays false if openssl is missing or any step fails.
struct TOpenSSLFiles {
    TTempDir Dir;
    bool Ok = false;
    std::string Cert, Crl, RsaKey, EcKey, Ber, Der;
    TOpenSSLFiles() {
        if (!HaveOpenSSL()) return;
        std::string d = Dir.Path.string();
        std::string cmds =
            "cd " + d + " && " +
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj '/C=GB/O=Maravel Test/CN=Test CA' "
            "-days 30 -addext 'subjectAltName=DNS:a.example,IP:10.0.0.1' -out ca.pem && "
            "openssl x509 -in ca.pem -outform DER -out ca.der && "
            "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -outform DER -out rsa.der && "
            "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -outform DER -out ec.der && "
            "touch index.txt && echo 01 > crlnumber && "
            "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\ncrlnumber=crlnumber\\ndefault_md=sha256\\n"
            "default_crl_days=1\\n' > ca.cnf && "
            "openssl ca -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem -out crl.pem -batch && "
            "openssl crl -in crl.pem -outform DER -out crl.der && "
            "printf 'hello indefinite world' > data.txt && "
            "openssl cms -sign -in data.txt -signer ca.pem -inkey ca.key -outform DER -stream -nodetach "
            "-out signed.ber && "
            "openssl cms -cmsout -in signed.ber -inform DER -outform DER -out signed.der";
        bool ok = false;
        // The commands are joined with &&, so one failing step stops the rest and ok reports the
        // failure.
        RunCommand(cmds, &ok);
        if (!ok) return;
        Cert = ReadFile(Dir.Path / "ca.der");
        Crl = ReadFile(Dir.Path / "crl.der");
        RsaKey = ReadFile(Dir.Path / "rsa.der");
        EcKey = ReadFile(Dir.Path / "ec.der");
        Ber = ReadFile(Dir.Path / "signed.ber");
        Der = ReadFile(Dir.Path / "signed.der");
        Ok = !Cert.empty() && !Crl.empty() && !Ber.empty() && !Der.empty();
    }
};

TOpenSSLFiles& OpenSSLFiles() {
    // Built on first use and shared by every test in the process, so openssl runs once.
    static TOpenSSLFiles* files = new TOpenSSLFiles;
    return *files;
}

}  // namespace

TEST(Asn1Codec, OutsideFilesRoundTripByteForByte) {
    auto files = OutsideFiles();
    if (files.empty()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
    int32_t checked = 0;
    TTempDir dir;
    for (const auto& [name, der] : files) {
        TNodeHolder n;
        try {
            // A decode failure is accepted only where openssl asn1parse rejects the same octets
            // too. Without openssl, such files are passed over.
            ASN1DecodeDER(der, n.Node);
        } catch (const platform::Exception& e) {
            // Only what openssl refuses as well may be refused.
            if (!HaveOpenSSL()) continue;
            WriteFile(dir.Path / "refused.der", der);
            bool ok = false;
            asn1test::RunCommand("openssl asn1parse -inform DER -in " + (dir.Path / "refused.der").string(), &ok);
            EXPECT_FALSE(ok) << name << " refused: " << e.what();
            continue;
        }
        ++checked;
        // Only the span of the first element is compared, HeaderLength + Length octets, so octets
        // trailing it in a file are not compared.
        EXPECT_EQ(Hex(n->ToDER()), Hex(der.substr(0, static_cast<size_t>(n->HeaderLength + n->Length))))
            << name;
    }
    // Makes sure a real number of files was decoded, not just a handful.
    EXPECT_GT(checked, 20);
}

TEST(Asn1Codec, OpenSSLCertificatesCrlsAndKeysRoundTrip) {
    auto& f = OpenSSLFiles();
    if (!f.Ok) GTEST_SKIP() << "openssl could not make the files";
    // An untyped decode followed by a DER encode must give back each openssl DER file unchanged.
    for (const std::string* der : {&f.Cert, &f.Crl, &f.RsaKey, &f.EcKey, &f.Der})
        EXPECT_EQ(Hex(RoundTrip(*der)), Hex(*der));
}

TEST(Asn1Codec, StructureAgreesWithOpenSSLAsn1Parse) {
    auto& f = OpenSSLFiles();
    if (!f.Ok) GTEST_SKIP() << "openssl could not make the files";
    // signed.ber is indefinite BER, so the walk must also reproduce asn1parse's end-of-contents
    // rows.
    for (const char* file : {"ca.der", "crl.der", "rsa.der", "signed.ber"}) {
        std::string data = ReadFile(f.Dir.Path / file);
        std::string text = asn1test::RunCommand("openssl asn1parse -inform DER -in " + (f.Dir.Path / file).string());
        std::vector<TLine> theirs = ParseAsn1Parse(text);
        ASSERT_FALSE(theirs.empty()) << file;
        TNodeHolder n;
        ASN1DecodeDER(data, n.Node);
        std::vector<TLine> ours;
        int64_t offset = 0;
        Walk(n.Node, offset, 0, ours);
        ASSERT_EQ(ours.size(), theirs.size()) << file;
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_TRUE(ours[i] == theirs[i]) << file << " line " << i << ": offset " << ours[i].Offset << " vs "
                                              << theirs[i].Offset << ", l " << ours[i].L << " vs " << theirs[i].L;
    }
}

TEST(Asn1Codec, IndefiniteLengthBerDecodesToTheValuesOfItsDerForm) {
    auto& f = OpenSSLFiles();
    if (!f.Ok) GTEST_SKIP() << "openssl could not make the files";
    // openssl's streamed output must differ from its DER form, or the comparison proves nothing.
    ASSERT_NE(f.Ber, f.Der);
    TNodeHolder ber, der;
    ASN1DecodeDER(f.Ber, ber.Node);
    ASN1DecodeDER(f.Der, der.Node);
    // The top element of the streamed file has an indefinite length.
    EXPECT_EQ(ber->Length, -1);
    std::string a, b;
    Leaves(ber.Node, a);
    Leaves(der.Node, b);
    // The leaf contents agree, however the BER form splits or wraps them.
    EXPECT_EQ(Hex(a), Hex(b));
    EXPECT_NE(a.find("hello indefinite world"), std::string::npos);
    // Written again with definite lengths, the value stays the same.
    std::string rewritten = ber->ToDER();
    // rewritten[1] is the first length octet. Its high bit with nonzero low bits is the long
    // definite form, whereas 0x80 alone would be indefinite again.
    EXPECT_EQ(static_cast<uint8_t>(rewritten[1]) & 0x80, 0x80);  // long definite form, not 0x80 alone
    EXPECT_NE(static_cast<uint8_t>(rewritten[1]), 0x80);
    TNodeHolder again;
    ASN1DecodeDER(rewritten, again.Node);
    std::string c;
    Leaves(again.Node, c);
    EXPECT_EQ(Hex(c), Hex(b));
}

TEST(Asn1Codec, IndefiniteBerReadsAlikeFromAStreamInPieces) {
    // A stream that hands out at most 3 octets per read.
    struct TSlowStream : crypto::TReadStream {
        using crypto::TReadStream::TReadStream;
        // Caps each read at 3 octets, so headers and end markers are split across reads.
        int32_t Read(void* b, int32_t n) override { return crypto::TReadStream::Read(b, std::min(n, 3)); }
    };
    // An indefinite SEQUENCE holds OCTET STRING "abc", an indefinite SEQUENCE with INTEGER 1, and
    // an indefinite constructed OCTET STRING of "de" and "f".
    std::string ber = Bin("3080 0403616263 3080 020101 0000 2480 04026465 040166 0000 0000");
    TSlowStream s(ber.data(), static_cast<int32_t>(ber.size()));
    TNodeHolder n;
    // The return value is the number of octets consumed, and it must cover the whole input.
    EXPECT_EQ(ASN1LoadNode(s, n.Node), static_cast<int32_t>(ber.size()));
    ASSERT_EQ(n->ItemCount(), 3);
    EXPECT_EQ(n->Item(2)->ItemCount(), 2);
    std::string leaves;
    Leaves(n.Node, leaves);
    // The literal is split so that \x01 does not absorb the hex digits "def" that follow it.
    EXPECT_EQ(leaves, "abc\x01" "def");
}

TEST(Asn1Encode, HeadersUseTheShortestForms) {
    // cls is the class bits, tag the tag number, len the content length, and header the expected
    // identifier and length octets.
    struct Case { uint8_t cls; uint32_t tag; int32_t len; const char* header; };
    // Tags of 31 and up take 1F plus base-128 digits, so 128 becomes 1F 81 00. Lengths up to 127
    // take one octet, and longer ones take 81, 82 or 83 plus the fewest big-endian octets, so 256
    // becomes 82 01 00.
    const Case cases[] = {{0, 31, 0, "1F1F00"},          {0x80, 31, 0, "9F1F00"},
                          {0, 128, 0, "1F810000"},        {0, 4, 127, "047F"},
                          {0, 4, 128, "048180"},          {0, 4, 256, "04820100"},
                          {0, 4, 65536, "0483010000"},    {0x40, 0xFFFFFFFE, 1, "5F8FFFFFFF7E01"}};
    for (const Case& c : cases) {
        TNodeHolder n;
        ASN1NewNode(n.Node, c.cls, false, c.tag);
        // The contents are len copies of 'a', so what is left after stripping them is the header.
        n->SetContents(std::string(static_cast<size_t>(c.len), 'a'));
        std::string der = n->ToDER();
        EXPECT_EQ(Hex(der.substr(0, der.size() - static_cast<size_t>(c.len))), c.header) << c.tag << " " << c.len;
        EXPECT_EQ(Hex(RoundTrip(der)), Hex(der));
    }
}

TEST(Asn1Encode, DefaultAndOptionalComponentsAreLeftOutOnlyWhenAbsent) {
    TNodeHolder seq;
    ASN1NewNode(seq.Node, 0, true, 16);
    seq->AddField("flag", "BOOLEAN DEFAULT 010100");
    seq->AddField("list", "SEQUENCE OF INTEGER OPTIONAL");
    seq->AddField("params", "NULL OPTIONAL");
    seq->AddField("n", "INTEGER");
    seq->SetFieldAsInteger("n", 1);
    // With only n set, the flag at its DEFAULT and both OPTIONAL fields are left out, leaving a
    // SEQUENCE with INTEGER 1.
    EXPECT_EQ(Hex(seq->ToDER()), "3003020101");
    seq->SetFieldAsBoolean("flag", true);
    // TRUE differs from the DEFAULT, so the BOOLEAN is written as 01 01 FF.
    EXPECT_EQ(Hex(seq->ToDER()), "30060101FF020101");
    seq->SetFieldAsBoolean("flag", false);
    (*seq->FindField("params"))->SetContents("", 0);  // present, empty: written
    // An empty NULL set through SetContents counts as present and is written as 05 00. Clear below
    // makes it absent again.
    EXPECT_EQ(Hex(seq->ToDER()), "30050500020101");
    (*seq->FindField("params"))->Clear();
    EXPECT_EQ(Hex(seq->ToDER()), "3003020101");
}

TEST(Asn1Encode, SortSetOfOrdersByEncodingAndKeepsDuplicates) {
    TNodeHolder set;
    ASN1NewNode(set.Node, 0, true, 17);
    // The declared element type is what AddItem gives each new item.
    set->DeclareType("SET OF INTEGER");
    for (int v : {5, 3, 5, 256}) (*set->AddItem())->SetContentAsInteger(v);
    set->SortSetOf();
    ASSERT_EQ(set->ItemCount(), 4);
    // Sorted by encoding: 020103 < 020105 = 020105 < 02020100. 256 comes last because its length
    // octet 02 exceeds 01, and both 5s stay.
    EXPECT_EQ(Hex(set->ToDER()), "310D02010302010502010502020100");
}

TEST(Asn1Encode, FailuresNameEveryLevelOnTheirWay) {
    TNodeHolder root;
    ASN1NewNode(root.Node, 0, true, 16);
    root->VarName = "top";
    PASN1Struct mid = root->AddField("mid", "SEQUENCE");
    PASN1Struct leaf = (*mid)->AddField("leaf", "INTEGER");
    (*leaf)->SetContentAsInteger(1);
    (*leaf)->Hooks().OnBeforeWriteField = [](TASN1Struct*, TASN1Struct* f) {
        if (f->VarName == "leaf") throw EInvalidTag("broken");
    };
    // Lengths are worked out before the low-level encoder runs, as in the buffer test below.
    root->CalculateLength();
    crypto::TSecureMemoryStream s;
    try {
        root->EncodeToStream(s);
        FAIL();
    } catch (const EASN1Error& e) {
        std::string m = e.Message();
        size_t count = 0;
        for (size_t p = m.find("ASN1ToStream: Could not save field "); p != std::string::npos;
             p = m.find("ASN1ToStream: Could not save field ", p + 1))
            ++count;
        // One "Could not save field" line for each level: top, mid and leaf.
        EXPECT_EQ(count, 3u) << m;
        // The message starts at the outermost level, and the innermost entry carries the original
        // exception's type and text.
        EXPECT_EQ(m.rfind("ASN1ToStream: Could not save field top\r\nException: ", 0), 0u) << m;
        EXPECT_NE(m.find("leaf\r\nEInvalidTag: broken"), std::string::npos) << m;
    }
}

TEST(Asn1Encode, PaddedContentsFillToTheBlockSize) {
    TNodeHolder inner;
    ASN1NewNode(inner.Node, 0, false, 2);
    inner->SetContentAsInteger(1);  // 02 01 01: three octets
    TNodeHolder os;
    ASN1NewNode(os.Node, 0, false, 4);
    // Appends n octets of value n, where n is the block size minus the length modulo the block
    // size. Three octets in a block of 8 get five 05 octets, and with a block of 3 they get a full
    // block of 03.
    os->SetContentAsPaddedASN1Struct(inner.Node, 8);
    EXPECT_EQ(Hex(os->Contents()), "0201010505050505");
    os->SetContentAsPaddedASN1Struct(inner.Node, 3);
    EXPECT_EQ(Hex(os->Contents()), "020101030303");
    TNodeHolder bits;
    // A BIT STRING's contents begin with the unused-bits octet 00, which is counted before padding
    // to the block.
    ASN1NewNode(bits.Node, 0, false, 3);
    bits->SetContentAsPaddedASN1Struct(inner.Node, 4);
    EXPECT_EQ(Hex(bits->Contents()), "0002010104040404");  // already a multiple: a full block
    // A block size of 0 or 256 throws, since the pad value must be a nonzero single octet.
    EXPECT_THROW(os->SetContentAsPaddedASN1Struct(inner.Node, 0), EASN1Error);
    EXPECT_THROW(os->SetContentAsPaddedASN1Struct(inner.Node, 256), EASN1Error);
}

TEST(Asn1Encode, KeptEncodingsAreWrittenBackUntilInvalidated) {
    // BER with a long-form length where a short one would do.
    std::string ber = Bin("30 81 06 02 01 05 04 01 41");
    TNodeHolder n(TASN1Struct::Create());
    // Set before decoding, so the original octets are kept and ToDER replays the long-form length.
    n->SetKeepEncoding(true);
    ASN1DecodeDER(ber, n.Node);
    EXPECT_EQ(Hex(n->ToDER()), Hex(ber));
    TNodeHolder copy(TASN1Struct::Create());
    copy->SetKeepEncoding(true);
    // Keep-encoding is set on the copy too, so it replays the same octets.
    copy->AssignStruct(n.Node);
    EXPECT_EQ(Hex(copy->ToDER()), Hex(ber));
    // Turning keep-encoding off on the INTEGER and changing it makes the SEQUENCE encode anew,
    // with the short length 06, while the OCTET STRING keeps "A".
    n->Item(0)->SetKeepEncoding(false);
    n->Item(0)->SetContentAsInteger(6);
    EXPECT_EQ(Hex(n->ToDER()), "3006020106040141");
    EXPECT_EQ(n->Item(1)->Contents(), "A");
}

// ---------------------------------------------------------------- typed decoding

namespace {

// SEQUENCE { version [0] EXPLICIT INTEGER DEFAULT 0, serial INTEGER,
//            extra [1] IMPLICIT OCTET STRING OPTIONAL, list SEQUENCE OF INTEGER OPTIONAL }
TASN1Struct* MakeRecordType() {
    TASN1Struct* t = nullptr;
    ASN1NewNode(t, 0, true, 16);
    t->TypeName = "Record";
    t->Typed = true;
    // A003020100 is the DER of [0] wrapping INTEGER 0.
    t->AddField("version", "[0] EXPLICIT INTEGER DEFAULT A003020100");
    t->AddField("serial", "INTEGER");
    t->AddField("extra", "[1] IMPLICIT OCTET STRING OPTIONAL");
    t->AddField("list", "SEQUENCE OF INTEGER OPTIONAL");
    return t;
}

// The caller owns the result. On a decode failure the node is freed before the exception is
// rethrown.
TASN1Struct* DecodeTyped(TASN1Struct* type, const std::string& der) {
    TASN1Struct* v = TASN1Struct::Create();
    v->CopyTypeInfo(type);
    try {
        ASN1DecodeDER(der, v);
    } catch (...) {
        ASN1FreeAndNil(v);
        throw;
    }
    return v;
}

}  // namespace

TEST(Asn1Typed, OptionalAndDefaultComponentsMayBeAbsent) {
    TNodeHolder type(MakeRecordType());
    // Only serial is present. version comes from its DEFAULT, extra stays empty, and re-encoding
    // leaves both absent fields out.
    TNodeHolder v(DecodeTyped(type.Node, Bin("3003020107")));
    EXPECT_EQ((*v->FindField("serial"))->ContentAsInteger(), 7);
    EXPECT_EQ((*v->FindField("/version/"))->ContentAsInteger(), 0);
    EXPECT_TRUE((*v->FindField("extra"))->IsEmpty());
    EXPECT_EQ(Hex(v->ToDER()), "3003020107");
    // All four fields are present: version 2, serial 7, extra ABCD under tag 81, and a list of
    // INTEGERs 1 and 2.
    TNodeHolder full(DecodeTyped(type.Node, Bin("3014A0030201020201078102ABCD3006020101020102")));
    EXPECT_EQ((*full->FindField("/version/"))->ContentAsInteger(), 2);
    EXPECT_EQ(Hex((*full->FindField("extra"))->Contents()), "ABCD");
    EXPECT_EQ((*full->FindField("list"))->ItemCount(), 2);
    EXPECT_EQ(Hex(full->ToDER()), "3014A0030201020201078102ABCD3006020101020102");
}

TEST(Asn1Typed, MissingOrMisplacedMandatoryComponentsFail) {
    TNodeHolder type(MakeRecordType());
    try {
        TNodeHolder v(DecodeTyped(type.Node, Bin("3000")));
        FAIL();
    } catch (const EASN1Error& e) {
        // An empty SEQUENCE lacks the mandatory serial, so the message names the universal INTEGER
        // tag 2 and class 0 it expected.
        EXPECT_EQ(e.Message(), "Syntax error:\r\nTag 2 expected\r\nCls 0 expected");
    }
    try {
        TNodeHolder v(DecodeTyped(type.Node, Bin("30030401FF")));
        FAIL();
    } catch (const EASN1Error& e) {
        // An OCTET STRING (tag 4) stands where serial's INTEGER is expected, and the message gives
        // the found value before the expected one.
        EXPECT_EQ(e.Message(), "Syntax error:\r\nTag 4 - 2 expected\r\nCls 0 - 0 expected");
    }
    EXPECT_THROW(TNodeHolder(DecodeTyped(type.Node, Bin("3006020107020108"))), EASN1Error);  // past the last
}

TEST(Asn1Typed, ImplicitComponentInConstructedFormIsReadAsExplicit) {
    TNodeHolder type(MakeRecordType());
    std::string der = Bin("300902010721040402ABCD");
    // Changes extra's identifier to A1 (context class, constructed, tag 1), so it wraps an OCTET
    // STRING as an EXPLICIT tag would.
    der[5] = static_cast<char>(0xA1);
    TNodeHolder v(DecodeTyped(type.Node, der));
    TASN1Struct* extra = *v->FindField("extra");
    EXPECT_TRUE(extra->Constructed);
    EXPECT_EQ(extra->TypeName, "[1] OCTET STRING");
    EXPECT_EQ(Hex(extra->Item(0)->Contents()), "ABCD");
    EXPECT_EQ(Hex(v->ToDER()), Hex(der));
    // StrictImplicit on the type and on each field makes the same input fail.
    type->StrictImplicit = true;
    for (int32_t i = 0; i < type->ItemCount(); ++i) type->Item(i)->StrictImplicit = true;
    EXPECT_THROW(TNodeHolder(DecodeTyped(type.Node, der)), platform::Exception);
}

TEST(Asn1Typed, SequenceOfTakesExactlyTheElementsDecoded) {
    TNodeHolder list;
    ASN1NewNode(list.Node, 0, true, 16);
    list->DeclareType("SEQUENCE OF INTEGER");
    for (int i = 0; i < 5; ++i) (*list->AddItem())->SetContentAsInteger(i);
    // The five items added above are replaced, so exactly the three decoded ones remain.
    ASN1DecodeDER(Bin("3009020101020102020103"), list.Node);
    ASSERT_EQ(list->ItemCount(), 3);
    EXPECT_EQ(list->Item(2)->ContentAsInteger(), 3);
    // The indefinite form also replaces the items, leaving two.
    ASN1DecodeDER(Bin("3080020109020108 0000"), list.Node);
    ASSERT_EQ(list->ItemCount(), 2);
    EXPECT_EQ(list->Item(1)->ContentAsInteger(), 8);
    // OCTET STRING elements do not match the INTEGER element type.
    EXPECT_THROW(ASN1DecodeDER(Bin("30030401FF"), list.Node), EInvalidTag);
}

TEST(Asn1Typed, ChoiceSelectsByTagAndAnyTakesTheRest) {
    TNodeHolder type;
    // Without a fixed tag, the node takes its tag from whichever alternative matches.
    ASN1NewNode(type.Node, 0, true, ASN1_TAG_UNKNOWN);
    type->TypeName = "Pick";
    type->AppendChoice("zero", "[0] IMPLICIT INTEGER");
    type->AppendChoice("one", "[1] IMPLICIT OCTET STRING");
    type->AppendChoice("other", "ANY");
    {
        TNodeHolder v(DecodeTyped(type.Node, Bin("810141")));
        EXPECT_EQ(v->SelectedVarName, "one");
        EXPECT_EQ(v->Contents(), "A");
        EXPECT_EQ(Hex(v->ToDER()), "810141");
    }
    {
        // Tag [5] matches neither [0] nor [1], so it falls to ANY, which keeps the class and tag
        // it read.
        TNodeHolder v(DecodeTyped(type.Node, Bin("850142")));
        EXPECT_EQ(v->SelectedVarName, "other");
        EXPECT_EQ(v->Tag, 5u);
        EXPECT_EQ(v->Cls, 0x80);
        EXPECT_EQ(Hex(v->ToDER()), "850142");
    }
    {
        TNodeHolder v(DecodeTyped(type.Node, Bin("800105")));  // the ANY did not keep the last tag
        EXPECT_EQ(v->SelectedVarName, "zero");
        EXPECT_EQ(v->ContentAsInteger(), 5);
    }
    // After this, the ANY alternative no longer applies, so tag 5 finds no choice.
    type->AllocChoices(2);
    try {
        TNodeHolder v(DecodeTyped(type.Node, Bin("850142")));
        FAIL();
    } catch (const EInvalidTag& e) {
        EXPECT_EQ(e.Message(), "Choice not registred for type Pick:\r\nTag: 5\r\nCls: 128");
    }
}

TEST(Asn1Typed, HighTagNumbersAreReadAndReportedWhole) {
    TNodeHolder n;
    // 9F is context class with the high-tag form, and the base-128 digits 81 00 give 128.
    ASN1DecodeDER(Bin("9F810001FF"), n.Node);
    EXPECT_EQ(n->Tag, 128u);
    EXPECT_EQ(n->Cls, 0x80);
    TNodeHolder typed;
    // This typed node expects context tag 129, and the error gives both numbers in full.
    ASN1NewNode(typed.Node, 0x80, false, 129);
    typed->Typed = true;
    try {
        ASN1DecodeDER(Bin("9F810001FF"), typed.Node);
        FAIL();
    } catch (const EInvalidTag& e) {
        EXPECT_EQ(e.Message(), "Wrong format: \r\nTag: 128 - 129 expected");
    }
}

TEST(Asn1Typed, OpenTypeFollowsItsIdentifyingObjectIdentifier) {
    TNodeHolder type;
    ASN1NewNode(type.Node, 0, true, 16);
    type->Typed = true;
    type->AddField("algorithm", "OBJECT IDENTIFIER");
    PASN1Struct params = type->AddField("parameters", "ANY OPTIONAL");
    (*params)->TypeIdentified = true;
    (*params)->SetIDField("algorithm");
    (*(*params)->AppendChoice("intParam", "INTEGER"))->SetTypeIdentifier("1.2.3");
    (*(*params)->AppendChoice("strParam", "IA5String"))->SetTypeIdentifier("1.2.4");
    {
        TNodeHolder v(DecodeTyped(type.Node, Bin("3007060" "22A03020105")));
        TASN1Struct* p = *v->FindField("parameters");
        EXPECT_EQ(p->SelectedVarName, "intParam");
        EXPECT_EQ(p->ContentAsInteger(), 5);
    }
    // OID 1.2.3 followed by an OCTET STRING instead of an INTEGER is refused.
    EXPECT_THROW(TNodeHolder(DecodeTyped(type.Node, Bin("300706022A03040105"))), platform::Exception);
    {
        // An identifier with no alternative leaves parameters unselected and encodes it back as
        // read.
        TNodeHolder v(DecodeTyped(type.Node, Bin("300706022A09040105")));  // 1.2.9: no alternative
        TASN1Struct* p = *v->FindField("parameters");
        EXPECT_EQ(p->SelectedVarName, "");
        EXPECT_EQ(p->Tag, 4u);
        EXPECT_EQ(Hex(v->ToDER()), "300706022A09040105");
    }
}

TEST(Asn1Typed, ResumableDecodingCompletesWhenTheRestArrives) {
    std::string der = Bin("300902010702010804014A");
    TNodeHolder n(TASN1Struct::Create());
    // Streaming lets LoadFromStream stop inside an element and resume on the next call.
    n->SetStreaming(true);
    crypto::TReadStream first(der.data(), 5);
    EXPECT_EQ(n->LoadFromStream(first), 5);
    EXPECT_FALSE(n->DecodeComplete);
    crypto::TReadStream rest(der.data() + 5, static_cast<int32_t>(der.size() - 5));
    // The second call returns the octets consumed over both calls, not just the rest.
    EXPECT_EQ(n->LoadFromStream(rest), static_cast<int32_t>(der.size()));
    EXPECT_TRUE(n->DecodeComplete);
    ASSERT_EQ(n->ItemCount(), 3);
    EXPECT_EQ(n->Item(2)->Contents(), "J");
    // Without streaming, the same cut input throws, naming the field by its VarName.
    TNodeHolder plain(TASN1Struct::Create());
    plain->VarName = "cut";
    crypto::TReadStream cut(der.data(), 5);
    try {
        plain->LoadFromStream(cut);
        FAIL();
    } catch (const EASN1Error& e) {
        EXPECT_EQ(e.Message(), "Unable to load field: cut");
    }
}

TEST(Asn1Typed, EncapsulatedValuesDecodeFromTheContents) {
    TNodeHolder os;
    ASN1NewNode(os.Node, 0, false, 3);
    // ENCAPSULATES declares that the contents hold an encoded SEQUENCE.
    os->DeclareType("BIT STRING ENCAPSULATES SEQUENCE");
    TNodeHolder inner;
    ASN1DecodeDER(Bin("3003020109"), inner.Node);
    os->SetContentAsASN1Struct(inner.Node);
    // The leading 00 is the BIT STRING's unused-bits octet, followed by the inner DER.
    EXPECT_EQ(Hex(os->Contents()), "003003020109");
    TASN1Struct* target = nullptr;
    // target is allocated by the call and freed by the test.
    os->ContentAsASN1Struct(target);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->Item(0)->ContentAsInteger(), 9);
    ASN1FreeAndNil(target);
}

// ---------------------------------------------------------------- hostile input

TEST(Asn1Hostile, MalformedInputFailsCleanly) {
    struct Case { const char* hex; const char* why; };
    std::string deep;
    // 300 nested indefinite SEQUENCE headers.
    for (int i = 0; i < 300; ++i) deep += "3080";
    std::string deepDefinite;
    for (int i = 0; i < 300; ++i) deepDefinite = "30" + std::string(1, 0) + deepDefinite;
    // Each case is decoded from a buffer and again from a stream, and both must throw
    // platform::Exception.
    const Case cases[] = {
        {"", "nothing at all"},
        {"30", "header without length"},
        {"3082", "length octets cut off"},
        {"300502010", "contents shorter than the length"},
        {"3003020501", "a child longer than its parent"},
        {"0485FFFFFFFFFF", "five length octets"},
        {"048480000000", "a length of 2^31"},
        {"04FF", "reserved length octet"},
        {"0480010000", "a primitive of indefinite length"},
        {"1FFFFFFFFFFF7F0100", "a tag of many octets"},
        {"1F8080808080800100", "a tag that does not end in the cache"},
        {"3080020101", "indefinite form without its end"},
        {deep.c_str(), "indefinite forms nested too deep"},
    };
    for (const Case& c : cases) {
        std::string data = Bin(c.hex);
        TNodeHolder n;
        EXPECT_THROW(ASN1DecodeDER(data, n.Node), platform::Exception) << c.why;
        crypto::TReadStream s(data.data(), static_cast<int32_t>(data.size()));
        TNodeHolder m;
        EXPECT_THROW(ASN1LoadNode(s, m.Node), platform::Exception) << c.why << " (stream)";
    }
}

TEST(Asn1Hostile, TooLargeLengthsNameTheirSize) {
    TNodeHolder n;
    try {
        // Five length octets give a length too large to load, and EAbort states its rough size.
        ASN1DecodeDER(Bin("04850102030405"), n.Node);
        FAIL();
    } catch (const EAbort& e) {
        EXPECT_EQ(e.Message(), "Too large field: \r\n~2^40 octets");
    }
    // The header claims 5 content octets, but only 3 follow.
    const char* cut = "3005020101";
    TNodeHolder typed;
    ASN1NewNode(typed.Node, 0, true, 16);
    typed->VarName = "rec";
    const char* p = Bin(cut).c_str();
    (void)p;
    std::string data = Bin(cut);
    const char* ptr = data.data();
    int32_t rem = static_cast<int32_t>(data.size());
    try {
        // A typed node cut short throws EAbort naming its VarName.
        DecodeFieldFromBuffer(ptr, rem, &typed.Node);
        FAIL();
    } catch (const EAbort& e) {
        EXPECT_EQ(e.Message(), "Unable to load field: rec");
    }
}

TEST(Asn1Hostile, RandomMutationsOfACertificateNeverBreakTheDecoder) {
    auto& f = OpenSSLFiles();
    if (!f.Ok) GTEST_SKIP() << "openssl could not make the files";
    // The fixed seed makes the mutations the same on every run.
    uint32_t state = 12345;
    // A linear congruential generator relying on 32-bit unsigned wraparound.
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    for (int round = 0; round < 300; ++round) {
        std::string data = f.Cert;
        // Each round overwrites 1 to 4 random octets, and about a quarter of rounds also truncate.
        int flips = 1 + next() % 4;
        for (int k = 0; k < flips; ++k) data[next() % data.size()] = static_cast<char>(next() >> 16);
        if (next() % 4 == 0) data.resize(next() % data.size());
        TNodeHolder n;
        // A successful decode must re-encode and decode again, and any failure must be a
        // platform::Exception.
        try {
            ASN1DecodeDER(data, n.Node);
            std::string again = n->ToDER();
            TNodeHolder m;
            ASN1DecodeDER(again, m.Node);
        } catch (const platform::Exception&) {
        }
    }
}

TEST(Asn1Typed, ConstructedStringsAreTakenOnlyFromIndefiniteStreams) {
    TNodeHolder type;
    ASN1NewNode(type.Node, 0, true, 16);
    type->Typed = true;
    type->AddField("content", "OCTET STRING");
    TNodeHolder v(TASN1Struct::Create());
    v->CopyTypeInfo(type.Node);
    // An indefinite SEQUENCE holds an indefinite constructed OCTET STRING (24 80) of "ab" and "c".
    ASN1DecodeDER(Bin("3080 2480 04026162 040163 0000 0000"), v.Node);
    TASN1Struct* content = *v->FindField("content");
    ASSERT_TRUE(content->Constructed);
    ASSERT_EQ(content->ItemCount(), 2);
    EXPECT_EQ(content->Item(0)->Contents(), "ab");
    EXPECT_EQ(content->Item(1)->Contents(), "c");
    TNodeHolder w(TASN1Struct::Create());
    w->CopyTypeInfo(type.Node);
    // The same constructed string inside a definite-length SEQUENCE is refused.
    EXPECT_THROW(ASN1DecodeDER(Bin("300B 2480 04026162 040163 0000"), w.Node), EInvalidTag);
}

TEST(Asn1Codec, ReadHooksAreFoundUpTheOwnerChain) {
    TNodeHolder n(TASN1Struct::Create());
    std::string log;
    // Logs "<" and the tag before each read, with -1 for an unknown tag, and ">" and the tag after
    // it.
    n->Hooks().OnBeforeReadField = [&](TASN1Struct* sender, TASN1Struct* f) {
        log += (sender == n.Node ? "<" : "?") + std::to_string(f->Tag == ASN1_TAG_UNKNOWN ? -1 : int(f->Tag));
    };
    n->Hooks().OnAfterReadField = [&](TASN1Struct*, TASN1Struct* f) { log += ">" + std::to_string(f->Tag); };
    ASN1DecodeDER(Bin("30020500"), n.Node);
    // The inner NULL finds the hooks on its owner n, so sender is n both times. Tags read 0 before
    // decoding, then 5 and 16 after.
    EXPECT_EQ(log, "<0<0>5>16");
}

TEST(Asn1Codec, ContentsMayComeAndGoThroughEvents) {
    TNodeHolder seq;
    ASN1NewNode(seq.Node, 0, true, 16);
    seq->Typed = true;
    TASN1Struct* big = *seq->AddField("big", "OCTET STRING");
    // With this set, the octets go to OnReadContents instead of being stored.
    big->ContentsByEvent = true;
    std::string seen;
    seq->Hooks().OnReadContents = [&](TASN1Struct*, TASN1Struct* f, const char* src, int32_t len, int32_t&, int32_t&) {
        EXPECT_EQ(f->VarName, "big");
        seen.assign(src, static_cast<size_t>(len));
        return len;
    };
    ASN1DecodeDER(Bin("3005040368656C"), seq.Node);
    EXPECT_EQ(seen, "hel");
    // ContentBytesRead counts the octets handed to the event, while Contents stays empty.
    EXPECT_EQ(big->Extra().ContentBytesRead, 3);
    EXPECT_EQ(big->Contents(), "");
    // On writing, the event supplies the len octets, here all 'z'.
    seq->Hooks().OnWriteContents = [&](TASN1Struct*, TASN1Struct*, platform::TSecureBytes& out, int32_t len, int32_t&,
                               int32_t&) {
        out.append(std::string(static_cast<size_t>(len), 'z'));
        return len;
    };
    // 7A is 'z'.
    EXPECT_EQ(Hex(seq->ToDER()), "30050403" "7A7A7A");
}

TEST(Asn1Encode, BufferWritingResumesWhileStreaming) {
    std::string der = Bin("300B02010704034142430101FF");
    TNodeHolder n;
    ASN1DecodeDER(der, n.Node);
    n->CalculateLength();
    char small[4];
    char* p = small;
    int32_t room = 4;
    EXPECT_EQ(EncodeToBuffer(n.Node, p, room), 4);  // without Streaming: what fits, incomplete
    EXPECT_FALSE(n->EncodeComplete);
    n->SetStreaming(true);
    // Restarts encoding from the beginning after the partial attempt above.
    n->ResetStreamState();
    std::string out;
    // guard caps the loop at 20 chunks of 3 octets in case EncodeComplete never becomes true.
    for (int guard = 0; guard < 20 && !n->EncodeComplete; ++guard) {
        char chunk[3];
        char* q = chunk;
        int32_t r = 3;
        int32_t got = EncodeToBuffer(n.Node, q, r);
        out.append(chunk, static_cast<size_t>(got));
    }
    EXPECT_TRUE(n->EncodeComplete);
    // The chunks joined together equal the original DER.
    EXPECT_EQ(Hex(out), Hex(der));
}
