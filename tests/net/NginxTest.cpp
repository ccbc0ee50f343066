// The HTTP client against a real web server from the system's packages: bodies
// by length, chunked and until the close, identity and gzip-coded, compared
// byte for byte with the files served.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "NetTestUtil.h"
#include "NginxPeer.h"
#include "net/kesthttp.h"

using namespace net;

namespace {

// nginx serving generated files; gzip on for HTML, and a filter under sub/
// that changes nothing here but drops the length, so that the body goes
// chunked.
class Nginx : public nettest::NginxServer {
public:
    // Passes an empty listen suffix for plain HTTP, three types, and server lines: gzip for HTML
    // at any size and for HTTP/1.0 requests too, so the last case gets a gzip body, and a
    // sub_filter under /sub/ whose pattern never occurs in the generated text.
    Nginx()
        : nettest::NginxServer("", "text/html html; text/plain txt; application/octet-stream bin;",
                               "  gzip on;\n  gzip_types text/html;\n  gzip_min_length 0;\n  gzip_http_version 1.0;\n"
                               "  location /sub/ { sub_filter_types *; sub_filter 'QQQ' 'RRR'; }\n") {
        // A fixed seed makes the files the same on every run, so a failure can be repeated.
        std::mt19937 rng(2718);
        // 2 << 20 is 2097152 bytes of pseudo-random binary data.
        Binary.resize(2 << 20);
        for (char& c : Binary) c = static_cast<char>(rng());
        // The words include a bare CR, a bare LF and CR LF, so any line-end conversion on the way
        // would change the bytes and fail the comparison.
        static const char* words[] = {"gold ", "silver ", "platinum ", "palladium ", "ounce\r\n", "gram\n", "\r"};
        while (Text.size() < 300000) Text += words[rng() % 7];
        // File("sub") is the path www/sub; the folder must exist before sub/page.txt is written.
        std::filesystem::create_directories(File("sub"));
        Write(File("big.bin"), Binary);
        Write(File("page.html"), Text);
        Write(File("sub/page.txt"), Text);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + PortText() + path; }

    std::string Binary, Text;

private:
    static void Write(const std::string& path, const std::string& data) {
        // A temporary ofstream in binary mode writes the data unchanged and closes the file at the
        // end of the statement.
        std::ofstream(path, std::ios::binary) << data;
    }
};

// Inflates a whole gzip member held in memory; returns a marker text instead of data when zlib
// cannot start, or when the stream is incomplete or followed by extra bytes, so a comparison with
// the served file then fails.
std::string Gunzip(const std::string& in) {
    z_stream z{};
    // 16 + MAX_WBITS asks zlib for the gzip wrapper rather than the zlib one.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "<no inflate>";
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[65536];
    int rc;
    // Each pass takes up to 64 KiB of output; Z_OK means more may follow, while Z_STREAM_END, or
    // an error such as Z_BUF_ERROR on input that ends early, stops the loop.
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    // Both checks are needed: Z_STREAM_END shows the trailer was read and checked, and no input
    // left over shows nothing followed it.
    return rc == Z_STREAM_END && z.avail_in == 0 ? out : "<damaged gzip stream>";
}

}  // namespace

TEST(RealServer, NginxBodiesOfEveryKindArriveWhole) {
    // Skips before constructing the server, whose constructor would otherwise return with Ready
    // false.
    if (::access("/usr/sbin/nginx", X_OK) != 0) GTEST_SKIP() << "nginx is not installed";
    Nginx server;
    ASSERT_TRUE(server.Ready()) << server.Log();
    struct Case {
        const char* path;
        const char* protocol;
        bool gzip;
        const char* framing;  // how the body is delimited
        const std::string& content;
    };
    // One case per framing: big.bin keeps its length; the filter under /sub/ forces chunked; gzip
    // on HTTP/1.1 is chunked; gzip on HTTP/1.0 has neither header, so the body runs until the
    // server closes.
    const Case cases[] = {
        {"/big.bin", "1.1", false, "Content-Length", server.Binary},
        {"/sub/page.txt", "1.1", false, "Transfer-Encoding", server.Text},
        {"/page.html", "1.1", true, "Transfer-Encoding", server.Text},
        {"/page.html", "1.0", true, "", server.Text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " HTTP/" + c.protocol + (c.gzip ? " gzip" : ""));
        THTTPSend h;
        h.Protocol = c.protocol;
        h.Timeout = 10000;
        // The same list carries the request headers before the call and holds the response's
        // header lines after it, which the loop below reads.
        if (c.gzip) h.Headers().push_back("Accept-Encoding: gzip");
        ASSERT_TRUE(h.PerformRequest("GET", server.Url(c.path))) << h.Sock().LastErrorDesc;
        EXPECT_EQ(h.ResultCode(), 200);
        bool lengthLine = false, chunkedLine = false, gzipLine = false;
        for (const std::string& l : h.Headers()) {
            // rfind with position 0 is a prefix test.
            lengthLine = lengthLine || l.rfind("Content-Length:", 0) == 0;
            chunkedLine = chunkedLine || l == "Transfer-Encoding: chunked";
            gzipLine = gzipLine || l == "Content-Encoding: gzip";
        }
        EXPECT_EQ(lengthLine, std::string(c.framing) == "Content-Length");
        EXPECT_EQ(chunkedLine, std::string(c.framing) == "Transfer-Encoding");
        EXPECT_EQ(gzipLine, c.gzip);
        const std::string body = h.Document().DataString();
        const std::string got = c.gzip ? Gunzip(body) : body;
        // Comparing sizes first gives a readable message when bytes are missing; the whole
        // comparison uses EXPECT_TRUE so that a mismatch does not print megabytes.
        EXPECT_EQ(got.size(), c.content.size());
        EXPECT_TRUE(got == c.content);
        // A kept connection serves the next request too.
        if (std::string(c.protocol) == "1.1") {
            // Clearing both keeps the first response's header lines from going out as request
            // headers and leaves only the second body for the comparison.
            h.Headers().clear();
            h.Document().Clear();
            ASSERT_TRUE(h.PerformRequest("GET", server.Url("/sub/page.txt")));
            EXPECT_TRUE(h.Document().DataString() == server.Text);
        }
    }
}
