/*
 * Runs the CDDB client against small servers on the loopback address that play back prepared
 * answers, and checks both what the client sends and what it makes of the reply. Most tests take
 * one path: script an answer, start a server on it, point a site at its port, make a request, then
 * look at the results, the error code and the last response. The script can cut the text into
 * pieces, pause, hold the connection open or send without end, which is how the time and size
 * bounds are reached. A client keeps its error and last response after a call, so the table tests
 * that use one make a new one per case.
 */
#include "audio/cd/CDDB.h"
#include "audio/cd/CDDBText.h"
#include "tests/support/CddbTestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A client with fixed hello names, so requests can be compared whole.
class CTestClient : public CCDDB {
public:
    // Bounds a single wait for data to three seconds, so a server that falls silent fails the test
    // instead of hanging it. Tests about timing set their own value.
    CTestClient() { m_nTimeout = 3000; }
    std::string GetHelloUser() override { return "user"; }
    std::string GetHelloHost() override { return "host"; }
};

// Sets just the host and port. The path stays the site's default, which the expected requests show
// as /~cddb/cddb.cgi.
CCDDBSite Site(int port)
{
    CCDDBSite site(true);
    site.m_strHost = "127.0.0.1";
    site.m_nPort = port;
    return site;
}

// One track and the lead-out, as minutes, seconds and frames of 1/75 second. The id 0200b201 used
// throughout fits them: the track starts at second 2, whose digit sum is 02, the disc plays 180 -
// 2 = 178 seconds, which is 00b2, and it has 01 track.
const CCDDBTrackPositions kOneTrack = {{0, 2, 0}, {3, 0, 10}};

// Puts the CDDB text behind an HTTP header. Tests of broken or missing headers fill in the text
// themselves instead.
CDDB_TEST_ANSWER Answer(const std::string& cddb, std::size_t chunk = 0)
{
    CDDB_TEST_ANSWER a;
    a.text = HttpAnswer(cddb);
    a.chunk = chunk;
    return a;
}

// Applied to the CDDB text before Answer adds the HTTP header, so the header's own line ends are
// not touched.
std::string LfOnly(std::string text)
{
    std::string out;
    for (char c : text)
        if (c != '\r')
            out += c;
    return out;
}

// The accented letters are single Latin-1 bytes, as older servers send them. A hex escape runs on
// over any hex digit after it; these end because r and g are none, while a following a to f would
// need the literal split in two.
const std::string kRecord =
    XmcdAnswer("0200b201", "Bj\xF6rk / Hom\xE9genic", {"J\xF3ga", "Bachelorette"}, 1997, "Electronic");

}  // namespace

TEST(CddbClientTest, QuerySendsTheDiscAndHello)
{
    CCddbTestServer server(Answer("202 No match for disc ID 0200b201.\r\n"));
    CTestClient cddb;
    std::vector<CCDDBQueryResult> results;
    EXPECT_FALSE(cddb.Query(Site(server.Port()), 0x0200b201, kOneTrack, results));
    EXPECT_EQ(cddb.GetLastResponse(), "202 No match for disc ID 0200b201.\r\n");
    ASSERT_EQ(server.Requests().size(), 1u);
    // The numbers after the id are the track count 1, the start 2 * 75 = 150 in frames, and the
    // end in whole seconds, 3 * 60 = 180, with the 10 odd frames dropped.
    EXPECT_EQ(server.Requests()[0],
              "GET /~cddb/cddb.cgi?cmd=cddb+query+0200b201+1+150+180&hello=user+host+TunemillConverter+2006&proto=5 "
              "HTTP/1.0\r\n\r\n");
}

TEST(CddbClientTest, QueryAnswers)
{
    struct Case {
        std::string answer;
        bool ok;
        std::vector<std::string> matches;  // "category id artist|title"
        const char* lastResponse;          // nullptr: not checked
    };
    // The second match has doubled blanks between its fields and no " / " in its text. Runs of
    // blanks must count as one separator, and text without the slash is all title, leaving the
    // artist empty.
    const std::string two = "211 Found inexact matches\r\nrock 0200b201 A / One\r\njazz  1502ec03  Two\r\n.\r\n";
    const Case cases[] = {
        {"200 rock 0200b201 Artist / Album\r\n", true, {"rock 0200b201 Artist|Album"}, ""},
        {two, true, {"rock 0200b201 A|One", "jazz 1502ec03 |Two"}, ""},
        {LfOnly(two), true, {"rock 0200b201 A|One", "jazz 1502ec03 |Two"}, ""},
        // Lines without a disc id, a title, or with a category that is not a word are not matches.
        {"210 Found exact matches\r\nrock Artist / Album\r\nrock 0200b201\r\nro/../ck 0200b201 A / B\r\n.\r\n",
         false, {}, ""},
        {"200 rock\r\n", false, {}, "200 rock\r\n"},
        {"403 Database entry is corrupt.\r\n", false, {}, "403 Database entry is corrupt.\r\n"},
        {"2", false, {}, nullptr},
    };
    for (const Case& c : cases) {
        CCddbTestServer server(Answer(c.answer));
        CTestClient cddb;
        std::vector<CCDDBQueryResult> results;
        EXPECT_EQ(cddb.Query(Site(server.Port()), 0x0200b201, kOneTrack, results), c.ok) << c.answer;
        std::vector<std::string> got;
        for (const CCDDBQueryResult& r : results) {
            char id[16];
            // Eight digits with leading zeros, so 0x0200b201 prints as 0200b201 and can be
            // compared with the id as the server wrote it.
            std::snprintf(id, sizeof id, "%08x", r.m_dwDiscId);
            got.push_back(r.m_strCategory + " " + id + " " + r.m_strArtist + "|" + r.m_strTitle);
        }
        EXPECT_EQ(got, c.matches) << c.answer;
        if (c.lastResponse) {
            EXPECT_EQ(cddb.GetLastResponse(), c.lastResponse) << c.answer;
        }
        // The protocol error is asked for only where the server itself reported a failure, here
        // the 403. The failing answers that start with 2 were refused for their content, and their
        // code is left open.
        if (!c.ok && c.answer[0] != '2') {
            EXPECT_EQ(cddb.GetErrorCode(), kCddbErrProtocol) << c.answer;
        }
    }
}

TEST(CddbClientTest, ExactMatchEndsWithoutWaitingForTheServer)
{
    // Pieces of three bytes spread the fields over many sends, so the client has to join what it
    // received before it can find the line end.
    CDDB_TEST_ANSWER a = Answer("200 rock 0200b201 Artist / Album\r\n", 3);
    a.pauseMs = 2;
    a.holdOpen = true;  // a server that never closes: the line alone must end the read
    CCddbTestServer server(a);
    CTestClient cddb;
    cddb.m_nTimeout = 20000;
    std::vector<CCDDBQueryResult> results;
    ASSERT_TRUE(cddb.Query(Site(server.Port()), 0x0200b201, kOneTrack, results));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].m_strTitle, "Album");
}

TEST(CddbClientTest, ReadFillsTheRecordInUtf8)
{
    struct Case {
        const char* name;
        CDDB_TEST_ANSWER answer;
    };
    // Pieces of seven bytes fall across line ends, so a partial line has to be carried from one
    // read to the next.
    CDDB_TEST_ANSWER pieces = Answer(kRecord, 7);
    pieces.pauseMs = 1;
    const Case cases[] = {
        {"whole", Answer(kRecord)},
        {"LF line ends", Answer(LfOnly(kRecord))},
        {"in small pieces", pieces},
    };
    for (const Case& c : cases) {
        CCddbTestServer server(c.answer);
        CTestClient cddb;
        CCDDBDiscRecord record;
        CCDDBQueryResult match;
        match.m_strCategory = "misc";
        // The requested id wins over the record's own.
        ASSERT_TRUE(cddb.Read(Site(server.Port()), 0x0200b2ff, match, record)) << c.name;
        EXPECT_EQ(record.m_dwDiscId, 0x0200b2ffu);
        EXPECT_EQ(record.m_strArtist, "Björk") << c.name;
        EXPECT_EQ(record.m_strTitle, "Homégenic") << c.name;
        EXPECT_EQ(record.m_trackTitles, (std::vector<std::string>{"Jóga", "Bachelorette"})) << c.name;
        EXPECT_EQ(record.m_nYear, 1997);
        EXPECT_EQ(record.m_strGenre, "Electronic");
        EXPECT_EQ(cddb.GetLastResponse(), "");
        // The category comes from the match and the id from the call's own argument, so a match
        // whose id is not filled in is enough for a read.
        EXPECT_TRUE(server.Requests()[0].starts_with("GET /~cddb/cddb.cgi?cmd=cddb+read+misc+0200b2ff&hello="));
    }
}

TEST(CddbClientTest, ReadFailures)
{
    struct Case {
        const char* name;
        CDDB_TEST_ANSWER answer;
        const char* category;
    };
    CDDB_TEST_ANSWER cut = Answer(kRecord.substr(0, 200));  // the server closes mid-record
    // The status line runs straight into the record. HttpAnswer is not used here because it would
    // supply the blank line whose absence is the point.
    CDDB_TEST_ANSWER noHeaderEnd;
    noHeaderEnd.text = "HTTP/1.0 200 OK\r\n" + kRecord;
    const Case cases[] = {
        {"401", Answer("401 misc 0200b201 No such CD entry in database.\r\n"), "misc"},
        {"closed mid-record", cut, "misc"},
        {"incomplete record", Answer("210 misc 0200b201\r\n# xmcd\r\nDTITLE=x\r\n.\r\n"), "misc"},
        {"no lines", Answer("210 misc 0200b201\r\n.\r\n"), "misc"},
        {"no blank line after the header", noHeaderEnd, "misc"},
        {"category not a word", Answer(kRecord), "misc+x"},
    };
    for (const Case& c : cases) {
        CCddbTestServer server(c.answer);
        CTestClient cddb;
        CCDDBDiscRecord record;
        CCDDBQueryResult match;
        // In the last case the server would give a good record, so the failure has to come from
        // the category. A plus sign separates the words of a command in the URL, and this category
        // would add a word to it.
        match.m_strCategory = c.category;
        EXPECT_FALSE(cddb.Read(Site(server.Port()), 0x0200b201, match, record)) << c.name;
        EXPECT_EQ(cddb.GetErrorCode(), kCddbErrProtocol) << c.name;
    }
}

TEST(CddbClientTest, LongAnswerArrivesWhole)
{
    std::string extd;
    // Each line is 5 + 93 + 2 = 100 bytes, which makes 10,000 bytes in all. The letter changes
    // from line to line, so a lost or swapped line would show in the text.
    for (int i = 0; i < 100; ++i)
        extd += "EXTD=" + std::string(93, 'a' + i % 26) + "\r\n";
    std::string record = kRecord;
    // 7 is the length of "EXTD=" with its line end. The empty field is replaced by the hundred
    // lines, which the client joins into one text of 100 * 93 = 9,300 characters.
    record.replace(record.find("EXTD=\r\n"), 7, extd);
    ASSERT_GT(record.size(), 10000u);
    CCddbTestServer server(Answer(record, 1460));
    CTestClient cddb;
    CCDDBDiscRecord r;
    CCDDBQueryResult match;
    match.m_strCategory = "misc";
    ASSERT_TRUE(cddb.Read(Site(server.Port()), 0x0200b201, match, r));
    EXPECT_EQ(r.m_strExtd.size(), 9300u);
    // The last line has i = 99, and 99 % 26 = 21 gives the letter v. Finding it at the end shows
    // that the tail arrived and the order held.
    EXPECT_EQ(r.m_strExtd.substr(9300 - 93), std::string(93, 'a' + 99 % 26));
}

TEST(CddbClientTest, SilentServerFailsAfterTheTimeout)
{
    CDDB_TEST_ANSWER silent;
    silent.holdOpen = true;
    CCddbTestServer server(silent);
    CTestClient cddb;
    cddb.m_nTimeout = 200;
    std::vector<CCDDBQueryResult> results;
    EXPECT_FALSE(cddb.Query(Site(server.Port()), 0x0200b201, kOneTrack, results));
    // A single wait that runs out counts as a protocol error. kCddbErrTimeout is kept for the
    // bound on the whole request, m_nLookupTimeout, which a later test covers.
    EXPECT_EQ(cddb.GetErrorCode(), kCddbErrProtocol);
    EXPECT_EQ(cddb.GetLastResponse(), "");
}

TEST(CddbClientTest, ConnectFailures)
{
    CTestClient cddb;
    std::vector<CCDDBQueryResult> results;
    CCDDBSite site = Site(1);
    site.m_strHost = "a..b";  // refused by the resolver without asking any server
    EXPECT_FALSE(cddb.Query(site, 0x0200b201, kOneTrack, results));
    EXPECT_EQ(cddb.GetErrorCode(), kCddbErrUnresolved);

    // A listener whose queue is full leaves new connections unanswered.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks a free one at bind, and getsockname below reads
    // back which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::vector<int> fillers;
    // Linux still queues a connection at a backlog of 0, so one filler would not be enough. The
    // sockets are non-blocking because connect would otherwise wait on those that get no answer.
    for (int i = 0; i < 3; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    // Gives the fillers' handshakes time to take up the queue before the client tries to connect.
    usleep(50000);
    cddb.m_nConnectTimeout = 300;
    EXPECT_FALSE(cddb.Query(Site(ntohs(addr.sin_port)), 0x0200b201, kOneTrack, results));
    // A failed connect reports the system's errno as the error code, while a name that does not
    // resolve has a code of its own.
    EXPECT_EQ(cddb.GetErrorCode(), static_cast<std::uint32_t>(ETIMEDOUT));
    for (int fd : fillers)
        close(fd);
    close(listener);
}

// A failed request says in one line which server and why: never header lines, never an
// empty reason.
TEST(CddbClientTest, AFailureNamesTheServerAndWhyInOneLine)
{
    // Takes the whole reply, HTTP header included, so that a case can give an error status, cut
    // the header short or send nothing.
    auto raw = [](const std::string& text, bool holdOpen = false) {
        CDDB_TEST_ANSWER a;
        a.text = text;
        a.holdOpen = holdOpen;
        return a;
    };
    struct Case {
        const char* name;
        std::optional<CDDB_TEST_ANSWER> answer;  // none: nothing listens
        bool read;
        std::string why;
    } const cases[] = {
        {"refused", std::nullopt, false, "Connection refused."},
        {"CDDB error", Answer("202 No match for disc ID 0200b201.\r\n"), false, "202 No match for disc ID 0200b201."},
        {"CDDB error on read", Answer("401 misc 0200b201 No such CD entry in database.\r\n"), true,
         "401 misc 0200b201 No such CD entry in database."},
        {"HTTP error page",
         raw("HTTP/1.1 404 Not Found\r\nServer: test\r\nContent-Type: text/html\r\n\r\n<html><head><title>404 Not "
             "Found</title></head><body><h1>Not Found</h1></body></html>\r\n"),
         false, "HTTP error 404 Not Found"},
        {"HTTP error without a page", raw("HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"), true,
         "HTTP error 500 Internal Server Error"},
        {"a page that is no CDDB answer", raw("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>Log in</html>"),
         false, "The answer is not understood."},
        {"closed within the header", raw("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"), false,
         "The connection closed before the answer was complete."},
        {"closed without a word", raw(""), false, "The connection closed without an answer."},
        {"silent", raw("", true), false, "No answer in time."},
    };
    // An HTTP error is shown by its status line without the version: "HTTP/1.1 404 Not Found"
    // becomes "HTTP error 404 Not Found", and neither header lines nor the page follow. A CDDB
    // error is shown as the server's own line without its line end.
    for (const Case& c : cases) {
        std::optional<CCddbTestServer> server;
        if (c.answer)
            server.emplace(*c.answer);
        // With no server the port is one that nothing listens on, so the connection is refused. It
        // is kept in a variable because the expected text names it too.
        const int port = server ? server->Port() : ClosedPort();
        CTestClient cddb;
        // The silent case waits this out in full, so it is kept short.
        cddb.m_nTimeout = 300;
        bool ok;
        if (c.read) {
            CCDDBDiscRecord record;
            ok = cddb.Read(Site(port), 0x0200b201, CCDDBQueryResult{"misc", 0, "", ""}, record);
        } else {
            std::vector<CCDDBQueryResult> results;
            ok = cddb.Query(Site(port), 0x0200b201, kOneTrack, results);
        }
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(cddb.GetFailureText(), "127.0.0.1:" + std::to_string(port) + ": " + c.why) << c.name;
    }

    // A name the resolver refuses without asking any server.
    CTestClient cddb;
    CCDDBSite site = Site(80);
    site.m_strHost = "a..b";
    std::vector<CCDDBQueryResult> results;
    EXPECT_FALSE(cddb.Query(site, 0x0200b201, kOneTrack, results));
    EXPECT_EQ(cddb.GetErrorCode(), kCddbErrUnresolved);
    EXPECT_EQ(cddb.GetFailureText(), "a..b:80: Name not found.");
}

TEST(CddbClientTest, ProxyRequestForms)
{
    struct Case {
        const char* user;
        const char* headers;
    };
    const Case cases[] = {
        {"", "Host: cddb.example\r\n"},
        {"user", "Proxy-Authorization: Basic dXNlcjpwYXNz\r\nHost: cddb.example\r\n"},
    };
    for (const Case& c : cases) {
        CCddbTestServer proxy(Answer("202 No match.\r\n"));
        CTestClient cddb;
        // Both cases pass a password, but with an empty user name no Proxy-Authorization header is
        // sent. The request line names the full URL, as a proxy needs to know which host is meant.
        cddb.SetProxy("127.0.0.1", proxy.Port(), c.user, "pass");
        CCDDBSite site(true);
        site.m_strHost = "cddb.example";  // only the proxy is connected to
        site.m_nPort = 8880;
        std::vector<CCDDBQueryResult> results;
        EXPECT_FALSE(cddb.Query(site, 0x0200b201, kOneTrack, results));
        ASSERT_EQ(proxy.Requests().size(), 1u);
        EXPECT_EQ(proxy.Requests()[0], std::string("GET http://cddb.example/~cddb/cddb.cgi?cmd=cddb+query+0200b201+1+150+"
                                                   "180&hello=user+host+TunemillConverter+2006&proto=5 HTTP/1.0\r\n") +
                                           c.headers + "\r\n");
    }
}

TEST(CddbClientTest, HelloNames)
{
    EXPECT_EQ(CCDDB::HelloName("first last.name"), "first_last_name");
    // The letter ö is two bytes in UTF-8 but gives one underscore, so replacement goes by
    // character. Blanks have to go because the hello field separates its parts with a plus sign,
    // and an extra part would shift the ones after it.
    EXPECT_EQ(CCDDB::HelloName("Jörg7"), "J_rg7");
    EXPECT_EQ(CCDDB::HelloName(""), "Unknown");
}

TEST(CddbClientTest, SubmitPostsTheRecord)
{
    // Offsets, titles and extended texts run in parallel, with one entry per track.
    CCDDBDiscRecord r;
    r.m_trackOffsets = {150};
    r.m_nDiscLength = 180;
    r.m_strSubmitClient = "TunemillConverter";
    r.m_strSubmitVersion = "2006";
    r.m_dwDiscId = 0x0200b201;
    r.m_strArtist = "Björk";
    r.m_strTitle = "Album";
    r.m_trackTitles = {"One"};
    r.m_trackExtts = {""};

    CCddbTestServer server(Answer("200 OK, submission has been sent.\r\n"));
    CTestClient cddb;
    CCDDBSite site(false);
    site.m_strHost = "127.0.0.1";
    site.m_nPort = server.Port();
    // The last argument decides the mode: false gives the "Submit-Mode: test" header expected
    // below.
    ASSERT_TRUE(cddb.Submit(site, "rock", "me@example.org", r, "first", false));
    std::string request = server.Requests().at(0);
    // The body starts after the blank line, whose two line ends make up the 4 bytes. Its size is
    // compared with Content-Length, which therefore has to count the Latin-1 bytes as sent: ö is
    // one byte there, not the two of the UTF-8 string.
    std::string body = request.substr(request.find("\r\n\r\n") + 4);
    EXPECT_TRUE(request.starts_with("POST /~cddb/submit.cgi HTTP/1.0\r\nCategory: rock\r\nDiscid: 0200b201\r\n"
                                    "User-Email: me@example.org\r\nSubmit-Mode: test\r\nX-Cddbd-Note: first\r\n"
                                    "Content-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n# xmcd\r\n"));
    EXPECT_NE(body.find("DTITLE=Bj\xF6rk / Album\r\n"), std::string::npos);  // Latin-1 on the wire

    // A field that would end its header line early is refused before connecting.
    EXPECT_FALSE(cddb.Submit(site, "rock", "me@example.org\r\nX-Evil: 1", r, "", true));
    // The count is still that of the first submission, so the refused call sent nothing.
    EXPECT_EQ(server.Requests().size(), 1u);

    CCddbTestServer refusing(Answer("501 Missing required header information.\r\n"));
    site.m_nPort = refusing.Port();
    // The HTTP exchange succeeds here; it is the CDDB code in the body that makes the call fail,
    // and its line stays available as the last response.
    EXPECT_FALSE(cddb.Submit(site, "rock", "me@example.org", r, "", true));
    EXPECT_EQ(cddb.GetLastResponse(), "501 Missing required header information.\r\n");
}

TEST(CddbClientTest, ServerListKeepsWellFormedSites)
{
    CCddbTestServer server(Answer("210 OK, site information follows (until terminating `.')\r\n"
                                  "gnudb.gnudb.org http 80 /~cddb/cddb.cgi N000.00 W000.00 Random server\r\n"
                                  "ftp.example cddbp 888 - N000.00 W000.00 Not HTTP\r\n"
                                  "cddb.example HTTP 8080 /cgi S033.52 E151.13\r\n"
                                  "short.example http 80 /cgi N00.00 W000.00 Bad latitude\r\n"
                                  ".\r\n"));
    CTestClient cddb;
    std::vector<CCDDBSite> sites;
    ASSERT_TRUE(cddb.GetSites(sites, "127.0.0.1", "/~cddb/cddb.cgi", server.Port()));
    // Two of the four lines stay. The cddbp line is dropped for its protocol and the last for a
    // latitude with two digits of degrees instead of three. The protocol name may be in capitals,
    // and the description may be absent.
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[0].m_strHost, "gnudb.gnudb.org");
    EXPECT_EQ(sites[0].m_bEast, 0);
    EXPECT_EQ(sites[0].m_strDescription, "Random server");
    EXPECT_EQ(sites[1].m_nPort, 8080);
    EXPECT_EQ(sites[1].m_bNorth, 0);
    // The digits after the point are minutes, not a decimal fraction: S033.52 is 33 * 60 + 52 =
    // 2,032 minutes, and the S is kept apart in m_bNorth.
    EXPECT_EQ(sites[1].m_nLatitude, 33 * 60 + 52);
    EXPECT_EQ(sites[1].m_nLongitude, 151 * 60 + 13);
}

TEST(CddbClientTest, RecordsInUtf8AreReadAsUtf8AtEveryLevel)
{
    const std::string utf8 = XmcdAnswer("0200b201", "Björk / Homégenic", {"Jóga"}, 1997, "Electronic");
    const std::string latin1 = XmcdAnswer("0200b201", "Bj\xF6rk / Hom\xE9genic", {"J\xF3ga"}, 1997, "Electronic");
    // The table holds references, so both records must outlive it. The encoding is recognised from
    // the bytes, not from the level: UTF-8 is read rightly at levels 3 and 5, and Latin-1 at level
    // 6.
    struct Case {
        const std::string& record;
        int level;
    } const cases[] = {{utf8, 5}, {utf8, 6}, {latin1, 5}, {latin1, 6}, {utf8, 3}};
    for (const Case& c : cases) {
        CCddbTestServer server(Answer(c.record));
        CTestClient cddb;
        cddb.SetProtocolLevel(c.level);
        CCDDBDiscRecord record;
        CCDDBQueryResult match;
        match.m_strCategory = "misc";
        ASSERT_TRUE(cddb.Read(Site(server.Port()), 0x0200b201, match, record)) << c.level;
        EXPECT_EQ(record.m_strArtist, "Björk") << c.level;
        EXPECT_EQ(record.m_strTitle, "Homégenic") << c.level;
        EXPECT_EQ(record.m_trackTitles, std::vector<std::string>{"Jóga"}) << c.level;
    }
}

// A server may send without end: a line that never ends, a record of endless lines, a
// single-line answer that goes on. Each fails at its bound, holding no more than that.
TEST(CddbClientTest, AnswersBeyondTheirBoundsFail)
{
    // The server sends start once and then endless over and over. The lines of the huge record are
    // 5 + 90 + 2 = 97 bytes, far below the line bound, so that case can fail only at the bound for
    // the whole answer.
    struct Case {
        const char* name;
        std::string start;
        std::string endless;
        bool query;
    } const cases[] = {
        {"endless line", "210 misc 0200b201 entry follows\r\n# xmcd\r\nEXTD=", std::string(8192, 'x'), false},
        {"huge record", "210 misc 0200b201 entry follows\r\n# xmcd\r\n", "EXTD=" + std::string(90, 'x') + "\r\n",
         false},
        {"endless match line", "200 rock 0200b201 Artist / ", std::string(8192, 'x'), true},
        {"endless header", "", "X-Padding: " + std::string(50, 'p') + "\r\n", true},
    };
    for (const Case& c : cases) {
        CDDB_TEST_ANSWER a;
        // The header case gets a bare status line with no blank line after it, so the padding
        // lines go on as part of the header.
        a.text = c.start.empty() ? "HTTP/1.0 200 OK\r\n" : HttpAnswer(c.start);
        a.endless = c.endless;
        CCddbTestServer server(a);
        CTestClient cddb;
        bool ok;
        if (c.query) {
            std::vector<CCDDBQueryResult> results;
            ok = cddb.Query(Site(server.Port()), 0x0200b201, kOneTrack, results);
        } else {
            CCDDBDiscRecord record;
            CCDDBQueryResult match;
            match.m_strCategory = "misc";
            ok = cddb.Read(Site(server.Port()), 0x0200b201, match, record);
        }
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(cddb.GetErrorCode(), kCddbErrTooLong) << c.name;
        EXPECT_LE(cddb.GetLastResponse().size(), kCddbMaxAnswer + 1) << c.name;
    }

    // Lines just inside the bound, in an answer just inside its bound, are read.
    const std::string line = "EXTD=" + std::string(kCddbMaxLine - 5, 'e') + "\r\n";
    std::string extd;
    for (int i = 0; i < 15; ++i)
        extd += line;
    std::string record = kRecord;
    record.replace(record.find("EXTD=\r\n"), 7, extd);
    ASSERT_LT(record.size() + 50, kCddbMaxAnswer);
    CCddbTestServer server(Answer(record, 1000));
    CTestClient cddb;
    CCDDBDiscRecord r;
    CCDDBQueryResult match;
    match.m_strCategory = "misc";
    ASSERT_TRUE(cddb.Read(Site(server.Port()), 0x0200b201, match, r));
    EXPECT_EQ(r.m_strExtd.size(), 15 * (kCddbMaxLine - 5));
}

// A server that sends a byte a second never lets a single wait run out; the request's
// own bound ends it, and a cancel ends it sooner.
TEST(CddbClientTest, ASlowServerIsBoundedAndCancelled)
{
    CDDB_TEST_ANSWER slow = Answer("210 Found inexact matches\r\nrock 0200b201 A / One\r\n.\r\n", 1);
    slow.pauseMs = 1000;
    {
        CCddbTestServer server(slow);
        CTestClient cddb;
        // The pauses of one second stay below the client's three-second limit for a single wait,
        // so it is this bound that ends the request, during the second pause.
        cddb.m_nLookupTimeout = 1500;
        std::vector<CCDDBQueryResult> results;
        EXPECT_FALSE(cddb.Query(Site(server.Port()), 0x0200b201, kOneTrack, results));
        EXPECT_EQ(cddb.GetErrorCode(), kCddbErrTimeout);
        EXPECT_FALSE(cddb.GetLastResponse().empty());  // what came in time
    }
    {
        CCddbTestServer server(slow);
        CTestClient cddb;
        cddb.m_nLookupTimeout = 10 * 60 * 1000;  // the cancel must end it, not the bound
        std::atomic<bool> cancel{false};
        // The client is given a pointer, so the flag has to live as long as requests are made. It
        // is atomic because another thread sets it while the client reads it.
        cddb.m_pCancel = &cancel;
        std::thread canceller([&] {
            // Cancelling starts only once the server has the request, and a little later still, so
            // it reaches the client while it waits for the answer and not before it connects.
            while (server.Requests().empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel = true;
        });
        std::vector<CCDDBQueryResult> results;
        EXPECT_FALSE(cddb.Query(Site(server.Port()), 0x0200b201, kOneTrack, results));
        // Joined before the checks and the end of the block, as destroying a thread that is still
        // joinable ends the program.
        canceller.join();
        EXPECT_EQ(cddb.GetErrorCode(), kCddbErrCancelled);
        // Once cancelled, no further request is made.
        CCDDBDiscRecord record;
        EXPECT_FALSE(cddb.Read(Site(server.Port()), 0x0200b201, CCDDBQueryResult{"misc", 0, "", ""}, record));
        EXPECT_EQ(cddb.GetErrorCode(), kCddbErrCancelled);
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

// Inside a lookup, the query and the read share one time bound.
TEST(CddbClientTest, ALookupsRequestsShareOneBound)
{
    // One server answers both requests here, so the answer is chosen by the command in the URL.
    CCddbTestServer server([](const std::string& request) {
        return Answer(request.find("cmd=cddb+query") != std::string::npos ? "200 misc 0200b201 A / B\r\n" : kRecord);
    });
    CTestClient cddb;
    cddb.m_nLookupTimeout = 1000;
    std::vector<CCDDBQueryResult> results;
    CCDDBDiscRecord record;
    {
        // The time for both requests runs from here. The sleep of 1,100 ms uses up the bound of
        // 1,000 ms, so the read fails although the server would answer at once; the same read
        // after the block succeeds.
        CCddbLookupScope lookup(cddb);
        ASSERT_TRUE(cddb.Query(Site(server.Port()), 0x0200b201, kOneTrack, results));
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        EXPECT_FALSE(cddb.Read(Site(server.Port()), 0x0200b201, results[0], record));
        EXPECT_EQ(cddb.GetErrorCode(), kCddbErrTimeout);
    }
    // A request of its own has its own bound again.
    EXPECT_TRUE(cddb.Read(Site(server.Port()), 0x0200b201, results[0], record));
}

TEST(CddbClientTest, ServerTextIsShownAsOneShortLine)
{
    // Runs of blanks, line ends and control characters become one blank, and those at the ends are
    // dropped before the length is judged: 199 letters with a blank and a line end stay whole. The
    // limit of 200 includes the dots, so a longer text keeps 197 characters and gets three dots.
    struct Case {
        std::string text;
        std::string shown;
    } const cases[] = {
        {"202 No match for disc ID 0200b201.\r\n", "202 No match for disc ID 0200b201."},
        {"  a\tb\x01\x7f" "c\r\n\r\nd  ", "a b c d"},
        {"x\xC2\x85y", "x y"},             // C1 control (NEL)
        {"caf\xE9", "café"},              // no UTF-8: Latin-1
        {std::string(199, 'a') + " \r\n", std::string(199, 'a')},
        {std::string(200, 'a') + "\r\nmore", std::string(197, 'a') + "..."},
        {std::string(300, 'a'), std::string(197, 'a') + "..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShownServerText(c.text), c.shown) << c.text;
    // Characters, not bytes: a cut never splits one.
    std::string accents;
    for (int i = 0; i < 300; ++i)
        accents += "é";
    std::string cut = ShownServerText(accents);
    // Each é is two bytes, so 197 of them and the three dots make 397 bytes. A limit counted in
    // bytes would have cut much earlier.
    EXPECT_EQ(cut.size(), 197u * 2 + 3);
    EXPECT_TRUE(cut.ends_with("é..."));
}
