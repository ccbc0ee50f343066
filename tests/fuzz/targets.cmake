# The libFuzzer targets of the decoders of outside bytes, one line each:
#   maravel_fuzz_target(<name> <target source> <seed corpus folder> <libraries...>)
# Paths are relative to the source tree. The source defines
# LLVMFuzzerTestOneInput (and may define FuzzDriverFixUp, which repairs
# checksums of mutated inputs); the sample folder holds a few small files,
# and may have a dictionary and extra flags beside it (see CMakeLists.txt).
maravel_fuzz_target(asn1_decode tests/asn1/fuzz/Asn1DecodeFuzz.cpp tests/asn1/fuzz/corpus asn1)
maravel_fuzz_target(png_decode tests/imaging/fuzz/PngFuzz.cpp tests/imaging/fuzz/corpus imaging)
maravel_fuzz_target(gif_decode tests/imaging/fuzz/GifFuzz.cpp tests/imaging/fuzz/gifcorpus imaging)
maravel_fuzz_target(history_read tests/app/core/fuzz/HistoryFuzz.cpp tests/app/core/fuzz/corpus app_core)
maravel_fuzz_target(certificate_parse tests/x509/fuzz/CertificateFuzz.cpp tests/x509/fuzz/corpus x509)
maravel_fuzz_target(base64_read tests/crypto/fuzz/Base64Fuzz.cpp tests/crypto/fuzz/corpus crypto)
maravel_fuzz_target(tls_record_read tests/tls/fuzz/RecordFuzz.cpp tests/tls/fuzz/corpus tls)
maravel_fuzz_target(tls_handshake_parse tests/tls/fuzz/HandshakeFuzz.cpp tests/tls/fuzz/hscorpus tls)
maravel_fuzz_target(tls_client_handshake tests/tls/fuzz/ClientFuzz.cpp tests/tls/fuzz/clientcorpus tls)
maravel_fuzz_target(tls_server_handshake tests/tls/fuzz/ServerFuzz.cpp tests/tls/fuzz/servercorpus tls)
maravel_fuzz_target(certificate_toolkit tests/x509/fuzz/ToolkitFuzz.cpp tests/x509/fuzz/toolkit x509)
maravel_fuzz_target(cms_load tests/x509/cms/fuzz/CmsFuzz.cpp tests/x509/cms/fuzz/corpus x509)
maravel_fuzz_target(crl_load tests/x509/crl/fuzz/CrlFuzz.cpp tests/x509/crl/fuzz/corpus x509)
maravel_fuzz_target(mass_list_read tests/app/core/fuzz/MassListFuzz.cpp tests/app/core/fuzz/masscorpus app_core)
maravel_fuzz_target(pkcs12_load tests/tls/pkcs12/fuzz/Pkcs12Fuzz.cpp tests/tls/pkcs12/fuzz/corpus tls)
maravel_fuzz_target(tls_keyring_file tests/tls/keyring/fuzz/KeyRingFileFuzz.cpp tests/tls/keyring/fuzz/corpus tls)
maravel_fuzz_target(bundle_load tests/x509/bundle/fuzz/BundleFuzz.cpp tests/x509/bundle/fuzz/corpus x509)
maravel_fuzz_target(tls_server_replay tests/tls/fuzz/ServerReplayFuzz.cpp tests/tls/fuzz/serverreplay tls)
maravel_fuzz_target(tls_client_replay tests/tls/fuzz/ClientReplayFuzz.cpp tests/tls/fuzz/clientreplay tls)
maravel_fuzz_target(peer_answer tests/net/fuzz/PeerAnswerFuzz.cpp tests/net/fuzz/corpus net)
maravel_fuzz_target(service_pages tests/app/core/fuzz/ServicePagesFuzz.cpp tests/app/core/fuzz/pagescorpus app_core)
maravel_fuzz_target(program_files tests/app/core/fuzz/ProgramFilesFuzz.cpp tests/app/core/fuzz/filescorpus app_core)
