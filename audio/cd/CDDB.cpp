/*
 * Talks to a CDDB server over HTTP/1.0, directly or through a proxy, to look up a disc by its
 * track offsets, fetch or submit its record, and ask for sites, categories, status and the message
 * of the day. Request wraps a command into a GET and Submit builds a POST; both go through
 * Exchange, which connects, sends and leaves the reading to ReceiveResponse. The answer comes back
 * as text with its HTTP header, and the calling method cuts that off and judges the status code.
 * Failures leave a code, a sentence and often the answer in members for the error getters.
 * Requests between BeginLookup and EndLookup share one deadline.
 */
#include "audio/cd/CDDB.h"

#include "audio/cd/CDDBText.h"
#include "audio/cd/CdAudioDrive.h"
#include "platform/core/TextCodec.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <pwd.h>
#include <unistd.h>

CCDDBSite g_cddbSite(true);
CCDDB g_cddb;
std::vector<CCDDBQueryResult> g_cddbResults;
CCDDBTrackPositions g_cddbTrackPositions;
CCDDBDiscRecord g_cddbDiscRecord;

namespace {

constexpr std::size_t kReceiveStep = 4096;  // the answer buffer starts at and grows by this
// Bounds the local user and host names at 259 characters plus the terminating zero.
constexpr std::size_t kNameBuffer = 260;
constexpr long long kPollSliceMs = 100;  // a wait for data looks at the cancel flag this often

// Answers with these codes run on until a line holding only a dot; 200 or 202, for example, end
// with their first line.
bool IsMultiLineStatus(int code) { return code >= 210 && code <= 219; }

// A single-line answer (any status outside 210-219) whose status code is all there.
bool IsSingleLineAnswer(std::string_view text)
{
    std::size_t start = BodyStart(text);
    if (start == std::string_view::npos)
        return false;
    std::string_view body = text.substr(start);
    // The length is tested first, as a cut-off code such as "21" could still become 210.
    return body.size() >= 3 && !IsMultiLineStatus(StatusCode(body));
}

// Where the "." line that ends a multi-line answer begins (its preceding line end
// included), or npos. Answers with bare LF line ends are accepted as well.
std::size_t FindTerminator(std::string_view text, std::size_t from)
{
    // The caller starts `from` a few bytes before the new data, so that a terminator split over
    // two receives is found.
    for (std::size_t pos = text.find("\n.", from); pos != std::string_view::npos; pos = text.find("\n.", pos + 1)) {
        // The dot must be alone on its line: ".5" is passed over, and a dot at the very end of the
        // data does not count until its line end has arrived. In "a\r\n.\r\n" the LF is at 2 and a
        // CR stands before it, so 1 is returned and the caller keeps just "a".
        std::string_view rest = text.substr(pos + 2);
        if (rest.starts_with("\r\n") || rest.starts_with("\n"))
            return pos > 0 && text[pos - 1] == '\r' ? pos - 1 : pos;
    }
    return std::string_view::npos;
}

// What is known of an answer while it arrives; each call looks only at the bytes added
// since the last one, so an answer taken in many small pieces is still read in linear time.
class CAnswerScan {
public:
    // text is the answer so far: the text of the last call with bytes added.
    void Advance(std::string_view text)
    {
        // A blank line may have begun in the last call with up to three of its four bytes, so the
        // search steps back by three: after 10 scanned bytes it starts at 7.
        const std::size_t from = m_scanned >= 3 ? m_scanned - 3 : 0;
        if (m_crlf == std::string_view::npos)
            m_crlf = text.find("\r\n\r\n", from);
        if (m_lf == std::string_view::npos)
            m_lf = text.find("\n\n", from);
        // Measures the lines that were completed by the new bytes. "ab\r\n" from offset 0 has its
        // LF at 3 and counts 3 - 0 - 1 = 2 characters.
        for (std::size_t lf = text.find('\n', m_scanned); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
            // The comparison keeps lf - 1 from dropping below zero or reaching back into the line
            // before when the line is empty.
            const bool cr = lf > m_lineStart && text[lf - 1] == '\r';
            m_longest = std::max(m_longest, lf - m_lineStart - (cr ? 1 : 0));
            m_lineStart = lf + 1;
        }
        const std::size_t start = BodyStart();
        if (start != m_bodyStart) {
            // A later CR LF CR LF takes over from a bare LF LF: the body's first line is sought anew.
            m_bodyStart = start;
            m_bodyLineEnd = std::string_view::npos;
            m_bodySearched = start;
        }
        if (start != std::string_view::npos && m_bodyLineEnd == std::string_view::npos) {
            // Resumes where the last search stopped, but never before the body, so that a header's
            // line end is not taken for the body's.
            m_bodyLineEnd = text.find('\n', std::max(m_bodySearched, start));
            m_bodySearched = text.size();
        }
        // Set last, because the searches above start from the previous value.
        m_scanned = text.size();
    }
    // As ::BodyStart of the whole text.
    std::size_t BodyStart() const
    {
        // CR LF CR LF wins even when a bare LF LF stands earlier in the text; with neither found,
        // m_lf is npos and is returned as such.
        return m_crlf != std::string_view::npos ? m_crlf + 4 : m_lf != std::string_view::npos ? m_lf + 2 : m_lf;
    }
    // The longest line without its line end; the unfinished last one counts without the
    // CR it may end in.
    std::size_t LongestLine() const
    {
        // An unfinished line of 10 bytes counts as 9, since its last byte may turn out to be the
        // CR of its line end.
        const std::size_t open = m_scanned - m_lineStart;
        return std::max(m_longest, open > 0 ? open - 1 : 0);
    }
    // A single-line answer (any status outside 210-219) is complete once its line end is
    // there; a status code needs its three characters before it can be judged.
    bool IsCompleteSingleLine(std::string_view text) const
    {
        // Both offsets come from the last Advance, so this must be called after it and with the
        // same text.
        if (m_bodyStart == std::string_view::npos || m_bodyLineEnd == std::string_view::npos)
            return false;
        std::string_view body = text.substr(m_bodyStart);
        return body.size() >= 3 && !IsMultiLineStatus(StatusCode(body));
    }

private:
    // The state is kept as offsets, not pointers or views, because the receive buffer may move
    // when it grows between two calls.
    std::size_t m_scanned = 0;
    std::size_t m_crlf = std::string_view::npos;
    std::size_t m_lf = std::string_view::npos;
    // Where the line that has not ended yet begins.
    std::size_t m_lineStart = 0;
    std::size_t m_longest = 0;
    std::size_t m_bodyStart = std::string_view::npos;
    std::size_t m_bodyLineEnd = std::string_view::npos;
    // How far the search for the end of the body's first line has come.
    std::size_t m_bodySearched = 0;
};

// A category as the server's category list names them: letters only.
bool IsCategoryWord(std::string_view word)
{
    // An empty word would pass the loop below, so it is refused here.
    if (word.empty())
        return false;
    // The cast matters for bytes from 0x80 up: as a negative char they would be outside what
    // isalpha accepts.
    for (char c : word)
        if (!std::isalpha(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// "category discid Artist / Title".
bool ParseMatchLine(std::string_view line, CCDDBQueryResult& match)
{
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos || !IsCategoryWord(line.substr(0, space)))
        return false;
    std::size_t idStart = line.find_first_not_of(' ', space);
    if (idStart == std::string_view::npos)
        return false;
    std::size_t idEnd = line.find(' ', idStart);
    if (idEnd == std::string_view::npos)
        return false;
    std::uint32_t id = 0;
    if (!ParseHexId(line.substr(idStart, idEnd - idStart), id))
        return false;
    std::size_t titleStart = line.find_first_not_of(' ', idEnd);
    if (titleStart == std::string_view::npos)
        return false;
    // Query passes the whole rest of a single-line answer, so what follows the first line end is
    // cut here.
    std::string_view title = FirstLine(line.substr(titleStart));
    if (title.empty())
        return false;

    // Assigned only after the checks have passed: a line that cannot be read leaves the caller's
    // match as it was.
    match = CCDDBQueryResult{};
    match.m_strCategory = std::string(line.substr(0, space));
    match.m_dwDiscId = id;
    // The first slash divides the text: "Artist / Title / Live" gives the artist "Artist" and the
    // title "Title / Live". Without a slash the whole text is the title and the artist keeps its
    // default.
    std::size_t slash = title.find('/');
    if (slash == std::string_view::npos) {
        match.m_strTitle = std::string(title);
    } else {
        match.m_strArtist = Trim(title.substr(0, slash));
        match.m_strTitle = Trim(title.substr(slash + 1));
    }
    return true;
}

// "N123.45": hemisphere letter, degrees, a separator and minutes; 7 characters.
bool ParseCoordinate(std::string_view word, char positive, char negative, std::int32_t& flag, std::int32_t& minutes)
{
    if (word.size() != 7 || (word[0] != positive && word[0] != negative))
        return false;
    // Index 4 is left out, as the separator may be any character.
    for (std::size_t i : {1, 2, 3, 5, 6})
        if (!std::isdigit(static_cast<unsigned char>(word[i])))
            return false;
    flag = word[0] == positive ? 1 : 0;
    // The two digits after the separator are minutes, not a decimal fraction: "N037.23" gives 37 *
    // 60 + 23 = 2243. The result is never negative; the hemisphere is told by the flag alone.
    int degrees = (word[1] - '0') * 100 + (word[2] - '0') * 10 + (word[3] - '0');
    minutes = degrees * 60 + (word[5] - '0') * 10 + (word[6] - '0');
    return true;
}

// "host http port path N000.00 W000.00 description".
bool ParseSiteLine(std::string_view line, CCDDBSite& site)
{
    std::string_view words[6];
    std::size_t pos = 0;
    // Cuts the six leading words. After a word that reaches the line's end, pos is the line's
    // size, so the next search finds nothing and a line with fewer than six words is refused.
    for (std::string_view& word : words) {
        std::size_t start = line.find_first_not_of(' ', pos);
        if (start == std::string_view::npos)
            return false;
        std::size_t end = line.find(' ', start);
        word = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        pos = end == std::string_view::npos ? line.size() : end;
    }
    // Sites offered for another protocol are dropped, since Exchange speaks HTTP only.
    if (!EqualsNoCase(words[1], "http"))
        return false;
    // Filled apart from the caller's site, which changes only when the whole line has been read.
    CCDDBSite s(true);
    if (!ParseCoordinate(words[4], 'N', 'S', s.m_bNorth, s.m_nLatitude) ||
        !ParseCoordinate(words[5], 'E', 'W', s.m_bEast, s.m_nLongitude))
        return false;
    s.m_strHost = std::string(words[0]);
    s.m_nPort = LeadingInt(words[2]);
    s.m_strPath = std::string(words[3]);
    // The description is optional and may hold spaces, so the rest of the line is taken in one
    // piece.
    std::size_t rest = line.find_first_not_of(' ', pos);
    if (rest != std::string_view::npos)
        s.m_strDescription = std::string(line.substr(rest));
    site = s;
    return true;
}

// Text that goes into a request line or header as it is: nothing that could end the
// line or the field early.
bool IsHeaderSafe(const std::string& text)
{
    // Read as unsigned char, so that the bytes of UTF-8 text, 0x80 and up, do not compare as
    // negative and fall below 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// Stricter than a header field: spaces separate the parts of a request line, so one inside a host
// or path would end the target early.
bool IsUrlSafe(const std::string& text)
{
    return IsHeaderSafe(text) && text.find(' ') == std::string::npos;
}

// The id is padded to eight lower-case digits: 0x1a2b becomes "00001a2b".
std::string Hex8(std::uint32_t id)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", id);
    return buf;
}

constexpr std::size_t kShownHost = 100;
const char* const kCancelledWhy = "The lookup was cancelled.";
const char* const kNoAnswerWhy = "No answer in time.";
const char* const kNotUnderstoodWhy = "The answer is not understood.";

// An errno value as a sentence.
std::string ErrnoWhy(int error) { return std::string(std::strerror(error)) + "."; }

// Why a name could not be looked up, from the resolver's code.
std::string NameWhy(int code, int sysError)
{
    switch (code) {
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return "Name not found.";
    // The resolver's code only says that the cause is in errno; without an errno value the general
    // text below is used.
    case EAI_SYSTEM:
        if (sysError)
            return "Name lookup failed: " + ErrnoWhy(sysError);
        break;
    default: break;
    }
    return std::string("Name lookup failed: ") + gai_strerror(code) + ".";
}

// Why an answer was not taken, in one line and never its header lines: an HTTP error by
// its status line, a CDDB error status by the server's own words, else `otherwise`.
std::string AnswerWhy(std::string_view text, const std::string& otherwise)
{
    // A failing HTTP status is reported ahead of the body, which may then be just an error page.
    // For "HTTP/1.0 404 Not Found" the status is "404 Not Found" and the code 404; codes 200 to
    // 299 go on to the body.
    if (text.starts_with("HTTP/")) {
        const std::string_view line = FirstLine(text);
        const std::size_t space = line.find(' ');
        const std::string_view status = space == std::string_view::npos ? "" : line.substr(space + 1);
        const int code = StatusCode(status);
        if (code >= 0 && (code < 200 || code > 299))
            return "HTTP error " + ShownServerText(status);
    }
    const std::size_t start = BodyStart(text);
    if (start != std::string_view::npos) {
        const std::string_view body = text.substr(start);
        const int code = StatusCode(body);
        // A multi-line status is no error in itself, so such an answer gets the caller's reason
        // instead.
        if (code >= 0 && !IsMultiLineStatus(code))
            return ShownServerText(body);
    }
    return otherwise;
}

// Accepts just the two lower-case words; on anything else the flag stays as it was.
bool ParseYesNo(const std::string& value, bool& flag)
{
    if (value == "yes" || value == "no") {
        flag = value == "yes";
        return true;
    }
    return false;
}

}  // namespace

// An error from reading the disc goes before one from the server. Fail clears the disc's error, so
// an old one does not hide a newer server failure.
std::uint32_t CCDDB::GetErrorCode() const { return m_dwMciError ? m_dwMciError : m_dwLastError; }

std::string CCDDB::GetErrorText() const
{
    if (m_dwMciError)
        return "The disc's table of contents cannot be read: " + CdErrorText(m_dwMciError) + ".";
    switch (m_dwLastError) {
    case 0: return "";
    case kCddbErrUnresolved: return "The CDDB server's host name cannot be resolved.";
    case kCddbErrProtocol: return "The CDDB server's answer is missing or not understood.";
    case kCddbErrTimeout: return "The CDDB server did not answer in time.";
    case kCddbErrCancelled: return "The CDDB lookup was cancelled.";
    case kCddbErrTooLong: return "The CDDB server's answer is too long (a line over 64 KiB, or over 1 MiB in all).";
    // The remaining codes are errno values, stored from the socket by Exchange and
    // ReceiveResponse.
    default: return std::strerror(static_cast<int>(m_dwLastError));
    }
}

// An empty host means no proxy, and an empty user means that no credentials are sent.
void CCDDB::SetProxy(const std::string& host, int port, const std::string& user, const std::string& password)
{
    m_strProxyHost = host;
    m_nProxyPort = port;
    m_strProxyUser = user;
    m_strProxyPassword = password;
}

// More exact than GetErrorText: it names the server or proxy of the last request and the reason
// noted for it, as in "host:80: No answer in time." A disc error involves no server and keeps its
// general text.
std::string CCDDB::GetFailureText() const
{
    if (m_dwMciError)
        return GetErrorText();
    std::string why = m_strWhy;
    if (why.empty())
        why = m_dwLastError ? GetErrorText() : kNotUnderstoodWhy;
    return m_strServer.empty() ? why : m_strServer + ": " + why;
}

// Returns false so that callers can write "return Fail(...)". The sentence in m_strWhy is not
// touched, which lets a caller change the code and keep the reason.
bool CCDDB::Fail(std::uint32_t error)
{
    m_dwMciError = 0;
    m_dwLastError = error;
    return false;
}

bool CCDDB::Fail(std::uint32_t error, std::string why)
{
    m_strWhy = std::move(why);
    return Fail(error);
}

// For ends that concern the whole request: a cancel, its time used up or an answer beyond the
// bounds. The mark lets Exchange keep the error code set here instead of replacing it.
bool CCDDB::Stop(std::uint32_t error, std::string why)
{
    m_bStopped = true;
    return Fail(error, std::move(why));
}

// With a proxy set, the proxy is named, because that is where the connection goes.
void CCDDB::NoteServer(const CCDDBSite& site)
{
    const bool proxy = !m_strProxyHost.empty();
    const std::string host = ShownServerText(proxy ? m_strProxyHost : site.m_strHost, kShownHost);
    const int port = proxy ? m_nProxyPort : site.m_nPort;
    // An IPv6 address is bracketed, so that its port stands apart.
    m_strServer = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    // A reason left from an earlier request must not be shown with this server's name.
    m_strWhy.clear();
}

// Fixes one deadline for the requests that follow until EndLookup. With a time of 10 s, a query
// that took 4 s leaves 6 s for the read after it; outside a lookup each request gets the full
// time.
void CCDDB::BeginLookup()
{
    m_bInLookup = true;
    m_lookupEnd = Clock::now() + std::chrono::milliseconds(m_nLookupTimeout);
}

void CCDDB::EndLookup() { m_bInLookup = false; }

std::string CCDDB::DecodeAnswer(std::string raw)
{
    // Servers send UTF-8 at level 6 and often at lower levels too; Latin-1 bytes are
    // hardly ever valid UTF-8.
    return IsValidUtf8(raw) ? raw : Latin1ToUtf8(raw);
}

std::string CCDDB::HelloName(const std::string& name)
{
    // The four parts of the hello are told apart by position, so an empty one has to be filled.
    if (name.empty())
        return "Unknown";
    std::string out;
    // Goes by code points, so a character of several bytes gives one underscore: "Jörg-1" becomes
    // "J_rg_1". Testing for ASCII first keeps the value within isalnum's range.
    for (std::uint32_t c : CodePoints(name))
        out += c < 0x80 && std::isalnum(static_cast<int>(c)) ? static_cast<char>(c) : '_';
    return out;
}

std::string CCDDB::GetHelloUser()
{
    // getpwuid returns null for a user id without an account entry; HelloName then turns the empty
    // name into "Unknown".
    const passwd* pw = getpwuid(getuid());
    return HelloName(pw && pw->pw_name ? std::string(pw->pw_name).substr(0, kNameBuffer - 1) : "");
}

std::string CCDDB::GetHelloHost()
{
    // Zeroed and passed one byte short, because gethostname need not terminate a name that it had
    // to cut.
    char name[kNameBuffer] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = '\0';
    return HelloName(name);
}

// User and host are reduced to letters, digits and underscores by HelloName; the client's name and
// version go in as they are, and Exchange checks them before anything is sent.
std::string CCDDB::BuildHello()
{
    return "hello=" + GetHelloUser() + "+" + GetHelloHost() + "+" + m_strClientName + "+" + m_strClientVersion +
           "&proto=" + std::to_string(m_nProtocolLevel);
}

// Leaves the header open: the caller adds further fields or the blank line that ends it. A direct
// request names only the target, while a proxy needs the full URL to know where to pass it on.
std::string CCDDB::RequestLine(const char* method, const CCDDBSite& site, const std::string& target) const
{
    if (m_strProxyHost.empty())
        return std::string(method) + " " + target + " HTTP/1.0\r\n";
    std::string line = std::string(method) + " http://" + site.m_strHost + target + " HTTP/1.0\r\n";
    if (!m_strProxyUser.empty())
        line += "Proxy-Authorization: Basic " + Base64Encode(m_strProxyUser + ":" + m_strProxyPassword) + "\r\n";
    return line + "Host: " + site.m_strHost + "\r\n";
}

bool CCDDB::Request(const CCDDBSite& site, const std::string& command, int mode, std::string& text)
{
    // The command must already be in URL form, with plus signs for spaces. The additional line end
    // closes the header, as a GET has no body.
    std::string request = RequestLine("GET", site, site.m_strPath + "?cmd=" + command + "&" + BuildHello()) + "\r\n";
    return Exchange(site, request, mode, text);
}

bool CCDDB::Exchange(const CCDDBSite& site, const std::string& request, int mode, std::string& text)
{
    // Comes before the checks, so that a refusal also names its server.
    NoteServer(site);
    // Names from settings or a server list go into the request line unquoted.
    if (!IsUrlSafe(site.m_strHost) || !IsUrlSafe(site.m_strPath) || !IsUrlSafe(m_strClientName) ||
        !IsUrlSafe(m_strClientVersion) || !IsHeaderSafe(m_strProxyUser) || !IsHeaderSafe(m_strProxyPassword))
        return Fail(kCddbErrProtocol, "The server's address or path cannot go into a request.");
    // Cleared for each request, because the end of this method reads it to tell how
    // ReceiveResponse failed.
    m_bStopped = false;
    m_requestEnd = m_bInLookup ? m_lookupEnd : Clock::now() + std::chrono::milliseconds(m_nLookupTimeout);
    if (Cancelled())
        return Stop(kCddbErrCancelled, kCancelledWhy);
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(m_requestEnd - Clock::now()).count();
    // Counted in whole milliseconds, so a remainder below one is treated as no time left.
    if (left <= 0)
        return Stop(kCddbErrTimeout, kNoAnswerWhy);
    const bool proxy = !m_strProxyHost.empty();
    CCDDBSocket socket;
    // The name lookup counts against the request's time like the rest.
    switch (socket.Connect(proxy ? m_strProxyHost : site.m_strHost, proxy ? m_nProxyPort : site.m_nPort,
                           static_cast<int>(left), m_nConnectTimeout, m_pCancel)) {
    case CTcpSocket::ConnectResult::Connected: break;
    case CTcpSocket::ConnectResult::Unresolved:
        // A cancel or a time-out during the name lookup also arrives as Unresolved; only the
        // socket's error tells it from a name that does not exist.
        if (socket.GetError() == ECANCELED)
            return Stop(kCddbErrCancelled, kCancelledWhy);
        if (socket.GetError() == ETIMEDOUT)
            return Stop(kCddbErrTimeout, "No answer from the name server in time.");
        return Fail(kCddbErrUnresolved, NameWhy(socket.GetResolveError(), socket.GetResolveErrno()));
    case CTcpSocket::ConnectResult::Failed:
        if (socket.GetError() == ECANCELED)
            return Stop(kCddbErrCancelled, kCancelledWhy);
        // A time-out ends the request as a whole only when its deadline has passed. With 5 s for
        // connecting and 20 s in all, an unanswered connection fails after 5 s as a plain
        // ETIMEDOUT.
        if (socket.GetError() == ETIMEDOUT && Clock::now() >= m_requestEnd)
            return Stop(kCddbErrTimeout, kNoAnswerWhy);
        if (socket.GetError() == ETIMEDOUT)
            return Fail(ETIMEDOUT, "The connection was not answered in time.");
        return Fail(static_cast<std::uint32_t>(socket.GetError()), ErrnoWhy(socket.GetError()));
    }
    if (!socket.Send(request.data(), request.size()))
        return Fail(static_cast<std::uint32_t>(socket.GetError()),
                    "The request could not be sent: " + ErrnoWhy(socket.GetError()));
    // An ordinary receive failure gets the code kCddbErrProtocol here, whatever code was set
    // inside, and keeps its sentence. One marked by Stop keeps its own code.
    if (!ReceiveResponse(socket, mode, text))
        return m_bStopped ? false : Fail(kCddbErrProtocol, m_strWhy);
    return true;
}

// Collects the answer until its end is recognised: a finished single line, unless the mode is
// CDDB_RECEIVE_MULTILINE, the dot line, or for a single-line answer the server closing the
// connection. The text is set only on success; on failure, what had arrived goes to
// m_strLastResponse.
bool CCDDB::ReceiveResponse(CCDDBSocket& socket, int mode, std::string& text)
{
    std::vector<char> buffer(kReceiveStep);
    std::size_t length = 0;
    CAnswerScan scan;
    text.clear();
    // Keeps a partial answer for display; when nothing has arrived, the previous response stays.
    auto keepReceived = [&] {
        if (length > 0)
            m_strLastResponse = DecodeAnswer(std::string(buffer.data(), length));
    };
    for (;;) {
        // Short waits, so that a cancel and the end of the request's time are seen soon.
        const Clock::time_point waitEnd = Clock::now() + std::chrono::milliseconds(m_nTimeout);
        // Two limits apply: m_nTimeout starts anew before each receive and bounds the silence,
        // while m_requestEnd stays fixed and bounds the whole request, so a server that sends
        // slowly but steadily is still cut off.
        for (bool readable = false; !readable;) {
            if (Cancelled()) {
                keepReceived();
                return Stop(kCddbErrCancelled, kCancelledWhy);
            }
            const Clock::time_point now = Clock::now();
            // With 250 ms left the waits are about 100, 100 and 50 ms. A limit already passed
            // gives 0, so data that is already there is still noticed.
            const long long slice = std::clamp<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::min(waitEnd, m_requestEnd) - now).count(), 0,
                kPollSliceMs);
            if (!socket.WaitReadable(readable, static_cast<int>(slice))) {
                keepReceived();
                return Fail(static_cast<std::uint32_t>(socket.GetError()), ErrnoWhy(socket.GetError()));
            }
            if (readable)
                break;
            // Tested before the end of this wait: when both have passed, the failure must count as
            // the end of the whole request.
            if (Clock::now() >= m_requestEnd) {
                keepReceived();
                return Stop(kCddbErrTimeout, kNoAnswerWhy);
            }
            if (Clock::now() >= waitEnd) {
                keepReceived();
                return Fail(kCddbErrTimeout, kNoAnswerWhy);
            }
        }
        // Never more than one byte beyond the bound.
        const std::size_t room = std::min(buffer.size() - length - 1, kCddbMaxAnswer + 1 - length);
        const long count = socket.Receive(buffer.data() + length, room);
        // Zero means that the server closed the connection, a negative count that the receive
        // failed.
        if (count < 1) {
            std::string received(buffer.data(), length);
            // An HTTP/1.0 server may end a single-line answer by closing the connection.
            if (count == 0 && mode != CDDB_RECEIVE_MULTILINE && IsSingleLineAnswer(received)) {
                text = DecodeAnswer(received);
                return true;
            }
            m_strLastResponse = DecodeAnswer(received);
            if (count < 0)
                return Fail(static_cast<std::uint32_t>(socket.GetError()), ErrnoWhy(socket.GetError()));
            const char* closed = length == 0 ? "The connection closed without an answer."
                                             : "The connection closed before the answer was complete.";
            return Fail(kCddbErrProtocol, AnswerWhy(m_strLastResponse, closed));
        }
        // Taken before length grows. The end "\n.\r\n" can have at most three of its bytes in the
        // earlier data, so going back four covers it.
        const std::size_t searchFrom = length > 4 ? length - 4 : 0;
        length += static_cast<std::size_t>(count);
        // One byte of the buffer is left out of each receive, the first asking for 4095 of 4096.
        // Growing as soon as only that byte is free keeps the room above zero; a receive of zero
        // bytes would look like a closed connection.
        if (length + 1 == buffer.size())
            buffer.resize(buffer.size() + kReceiveStep);
        // Taken after the resize, which may move the buffer and would leave an earlier view
        // dangling.
        std::string_view received(buffer.data(), length);
        scan.Advance(received);
        // Tested before the answer is accepted, so one that is complete but too long is refused as
        // well.
        if (length > kCddbMaxAnswer || scan.LongestLine() > kCddbMaxLine) {
            keepReceived();
            return Stop(kCddbErrTooLong, "The answer is too long (a line over 64 KiB, or over 1 MiB in all).");
        }
        // In multi-line mode a single-line status, such as an error, is not accepted here; it
        // becomes the failure's reason when the connection closes.
        if (mode != CDDB_RECEIVE_MULTILINE && scan.IsCompleteSingleLine(received)) {
            text = DecodeAnswer(std::string(received));
            return true;
        }
        std::size_t end = FindTerminator(received, searchFrom);
        if (end != std::string_view::npos) {
            text = DecodeAnswer(std::string(received.substr(0, end)));
            return true;
        }
    }
}

bool CCDDB::Query(const CCDDBSite& site, std::uint32_t discId, const CCDDBTrackPositions& positions,
                  std::vector<CCDDBQueryResult>& results)
{
    // The list holds one entry more than the disc has tracks, the last being the end of the disc,
    // so a single track needs two.
    if (positions.size() < 2) {
        NoteServer(site);
        return Fail(kCddbErrProtocol, "The disc's table of contents holds no track.");
    }
    const std::size_t n = positions.size() - 1;
    std::string offsets;
    for (std::size_t i = 0; i < n; ++i)
        offsets += (i ? "+" : "") + std::to_string(positions[i].FrameAddress());
    // Offsets are frames, the disc's length is seconds. Tracks at frames 150 and 20000 with the
    // end at 300 s give "2+150+20000+300" after the id.
    std::string command = "cddb+query+" + Hex8(discId) + "+" + std::to_string(n) + "+" + offsets + "+" +
                          std::to_string(positions[n].WholeSeconds());
    std::string text;
    if (!Request(site, command, CDDB_RECEIVE_QUERY, text))
        return false;

    // From here the caller's earlier results are gone; a request that failed has left them alone.
    results.clear();
    std::size_t start = BodyStart(text);
    if (start == std::string::npos) {
        m_strLastResponse = text;
        return Fail(kCddbErrProtocol, AnswerWhy(text, kNotUnderstoodWhy));
    }
    m_strLastResponse = text.substr(start);
    // A view into text, not into m_strLastResponse, so it stays valid when that member is cleared
    // below.
    const std::string_view body(text.data() + start, text.size() - start);
    const int code = StatusCode(body);
    if (IsMultiLineStatus(code)) {
        std::vector<std::string_view> lines = SplitLines(body);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            CCDDBQueryResult match;
            if (ParseMatchLine(lines[i], match))
                results.push_back(match);
        }
        m_strLastResponse.clear();
        if (results.empty())
            m_strWhy = "The answer lists no match that can be read.";
        return !results.empty();
    }
    // An exact match stands on the status line itself; the four characters of "200 " are skipped
    // before it is parsed.
    if (code == 200 && body.size() > 5) {
        CCDDBQueryResult match;
        if (ParseMatchLine(body.substr(4), match)) {
            results.push_back(match);
            m_strLastResponse.clear();
            return true;
        }
    }
    m_strWhy = AnswerWhy(text, kNotUnderstoodWhy);
    // 202 is the server's regular "no match" answer: the query returns false, but the error code
    // is left as it was.
    if (code == 202)
        return false;
    return Fail(kCddbErrProtocol, m_strWhy);
}

bool CCDDB::Read(const CCDDBSite& site, std::uint32_t discId, const CCDDBQueryResult& match, CCDDBDiscRecord& record)
{
    // The category goes into the next request's URL as it is.
    if (!IsCategoryWord(match.m_strCategory)) {
        NoteServer(site);
        return Fail(kCddbErrProtocol, "The match's category is not a word.");
    }
    std::string text;
    // Only the category is taken from the match; the id asked for is discId.
    if (!Request(site, "cddb+read+" + match.m_strCategory + "+" + Hex8(discId), CDDB_RECEIVE_MULTILINE, text))
        return false;
    m_strLastResponse = text;
    std::size_t start = BodyStart(text);
    if (start == std::string::npos)
        return Fail(kCddbErrProtocol, AnswerWhy(text, kNotUnderstoodWhy));
    std::string body = text.substr(start);
    m_strLastResponse = body;
    std::size_t lineEnd = body.find('\n');
    if (!IsMultiLineStatus(StatusCode(body)))
        return Fail(kCddbErrProtocol, AnswerWhy(text, kNotUnderstoodWhy));
    // The record begins after the status line, so there must be at least one byte behind that
    // line's end.
    if (lineEnd == std::string::npos || lineEnd + 1 >= body.size())
        return Fail(kCddbErrProtocol, "The answer holds no record.");
    bool ok = ParseXmcd(body.substr(lineEnd + 1), record);
    // The id asked for replaces whatever the parser left there. It is set even when parsing
    // failed, so after a false return the record may be partly filled.
    record.m_dwDiscId = discId;
    if (!ok) {
        m_strWhy = "The disc's record is incomplete.";
        return false;
    }
    m_strLastResponse.clear();
    return true;
}

// Shared by the commands that answer with a list: hands back the lines after the status line. On a
// status it does not accept it sets the reason but no error code; that is left to the caller.
bool CCDDB::GetStatusLines(const CCDDBSite& site, const char* command, std::vector<std::string>& lines)
{
    std::string text;
    if (!Request(site, command, CDDB_RECEIVE_MULTILINE, text))
        return false;
    std::size_t start = BodyStart(text);
    m_strLastResponse = start == std::string::npos ? text : text.substr(start);
    if (start == std::string::npos || !IsMultiLineStatus(StatusCode(m_strLastResponse))) {
        m_strWhy = AnswerWhy(text, kNotUnderstoodWhy);
        return false;
    }
    lines.clear();
    // These views point into m_strLastResponse and are copied into strings, so callers may clear
    // that member afterwards.
    std::vector<std::string_view> all = SplitLines(m_strLastResponse);
    for (std::size_t i = 1; i < all.size(); ++i)
        lines.emplace_back(all[i]);
    return true;
}

bool CCDDB::GetSites(std::vector<CCDDBSite>& sites, const CCDDBSite& site)
{
    std::vector<std::string> lines;
    // Whatever went wrong, the code becomes kCddbErrProtocol; the sentence set by the request
    // remains for GetFailureText.
    if (!GetStatusLines(site, "sites", lines))
        return Fail(kCddbErrProtocol);
    sites.clear();
    // Lines that do not parse are skipped, so success may come with an empty list.
    for (const std::string& line : lines) {
        CCDDBSite s;
        if (ParseSiteLine(line, s))
            sites.push_back(s);
    }
    m_strLastResponse.clear();
    return true;
}

bool CCDDB::GetSites(std::vector<CCDDBSite>& sites, const std::string& host, const std::string& path, int port)
{
    CCDDBSite site(true);
    site.m_strHost = host;
    site.m_strPath = path;
    site.m_nPort = port;
    return GetSites(sites, site);
}

bool CCDDB::ListCategories(std::vector<std::string>& categories, const CCDDBSite& site)
{
    std::vector<std::string> lines;
    if (!GetStatusLines(site, "cddb+lscat", lines))
        return Fail(kCddbErrProtocol);
    categories = lines;
    m_strLastResponse.clear();
    return true;
}

bool CCDDB::GetServerStatus(CCDDBServerStatus& status, const CCDDBSite& site)
{
    std::vector<std::string> lines;
    if (!GetStatusLines(site, "stat", lines))
        return false;
    // Only the lists are emptied; a number or flag that the server does not mention keeps its
    // earlier value.
    status.m_categoryNames.clear();
    status.m_categoryCounts.clear();
    status.m_pendingNames.clear();
    status.m_pendingCounts.clear();
    // Each row sets one of the two members and has null for the other; the loop below relies on
    // this when it falls back to the flag.
    struct FIELD {
        const char* name;
        std::int32_t CCDDBServerStatus::*number;
        bool CCDDBServerStatus::*flag;
    };
    static const FIELD kFields[] = {
        {"current proto", &CCDDBServerStatus::m_nCurrentProto, nullptr},
        {"max proto", &CCDDBServerStatus::m_nMaxProto, nullptr},
        {"gets", nullptr, &CCDDBServerStatus::m_bGets},
        {"updates", nullptr, &CCDDBServerStatus::m_bUpdates},
        {"posting", nullptr, &CCDDBServerStatus::m_bPosting},
        {"quotes", nullptr, &CCDDBServerStatus::m_bQuotes},
        {"current users", &CCDDBServerStatus::m_nCurrentUsers, nullptr},
        {"max users", &CCDDBServerStatus::m_nMaxUsers, nullptr},
        {"strip ext", nullptr, &CCDDBServerStatus::m_bStripExt},
        {"Database entries", &CCDDBServerStatus::m_nDatabaseEntries, nullptr},
    };
    enum { FIELDS, CATEGORIES, PENDING } section = FIELDS;
    // The first line names the block ("Server status:").
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::size_t colon = line.find(':');
        // A line without a colon ends the reading without an error.
        if (colon == std::string::npos)
            break;
        std::string name = Trim(std::string_view(line).substr(0, colon));
        std::string value = Trim(std::string_view(line).substr(colon + 1));
        if (name == "Database entries by category") {
            section = CATEGORIES;
            continue;
        }
        if (name == "Pending File transmissions") {
            section = PENDING;
            continue;
        }
        // Indentation is tested on the untrimmed line, since it alone marks a list's entries.
        // Below the category heading " blues: 120" adds the name "blues" and the count 120.
        if (section != FIELDS && line.starts_with(" ")) {
            (section == CATEGORIES ? status.m_categoryNames : status.m_pendingNames).push_back(name);
            (section == CATEGORIES ? status.m_categoryCounts : status.m_pendingCounts).push_back(LeadingInt(value));
            continue;
        }
        // A line that is not indented closes an open list and is a field again. Names missing from
        // the table are passed over.
        section = FIELDS;
        for (const FIELD& f : kFields) {
            if (name != f.name)
                continue;
            if (f.number)
                status.*f.number = LeadingInt(value);
            else if (!ParseYesNo(value, status.*f.flag))
                return Fail(kCddbErrProtocol);
        }
    }
    m_strLastResponse.clear();
    return true;
}

// Hands back what follows the status line, with its line breaks. The caller's text changes only on
// success, and a rejected answer stays in m_strLastResponse.
bool CCDDB::GetMotd(std::string& text, const CCDDBSite& site)
{
    std::string answer;
    if (!Request(site, "motd", CDDB_RECEIVE_MULTILINE, answer))
        return false;
    std::size_t start = BodyStart(answer);
    m_strLastResponse = start == std::string::npos ? answer : answer.substr(start);
    std::size_t lineEnd = m_strLastResponse.find('\n');
    if (start == std::string::npos || !IsMultiLineStatus(StatusCode(m_strLastResponse)) ||
        lineEnd == std::string::npos || lineEnd + 1 >= m_strLastResponse.size())
        return false;
    text = m_strLastResponse.substr(lineEnd + 1);
    m_strLastResponse.clear();
    return true;
}

bool CCDDB::GetMotd(std::string& text, const std::string& host, const std::string& path, int port)
{
    CCDDBSite site(true);
    site.m_strHost = host;
    site.m_strPath = path;
    site.m_nPort = port;
    return GetMotd(text, site);
}

bool CCDDB::Submit(const CCDDBSite& site, const std::string& category, const std::string& email,
                   const CCDDBDiscRecord& record, const std::string& note, bool submit)
{
    // These become header fields of the POST: no line ends that would add others.
    if (!IsCategoryWord(category) || !IsHeaderSafe(email) || !IsHeaderSafe(note))
        return Fail(kCddbErrProtocol);
    // Level 5 carries Latin-1; the texts are converted before lines are cut.
    CCDDBDiscRecord sent = record;
    // Works on a copy, as the caller's record must stay UTF-8. Artist, titles, extended texts,
    // genre and the submitting client's texts are converted.
    if (m_nProtocolLevel < 6) {
        for (std::string* text : {&sent.m_strSubmitClient, &sent.m_strSubmitVersion, &sent.m_strSubmitComment,
                                  &sent.m_strArtist, &sent.m_strTitle, &sent.m_strExtd, &sent.m_strGenre})
            *text = Utf8ToLatin1(*text);
        for (auto* list : {&sent.m_trackTitles, &sent.m_trackExtts})
            for (std::string& text : *list)
                text = Utf8ToLatin1(text);
    }
    // Built before the header, because Content-Length has to give the body's size in bytes after
    // the conversion.
    std::string body = FormatXmcd(sent);
    std::string request = RequestLine("POST", site, site.m_strPath);
    request += "Category: " + category + "\r\n";
    request += "Discid: " + Hex8(record.m_dwDiscId) + "\r\n";
    request += "User-Email: " + email + "\r\n";
    // In test mode the server checks the entry without adding it to its database.
    request += std::string("Submit-Mode: ") + (submit ? "submit" : "test") + "\r\n";
    request += "X-Cddbd-Note: " + note + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    request += body;
    std::string text;
    if (!Exchange(site, request, CDDB_RECEIVE_SUBMIT, text))
        return false;
    std::size_t start = BodyStart(text);
    m_strLastResponse = start == std::string::npos ? text : text.substr(start);
    // An answer without a body gets -1, which falls outside the accepted 200 to 209 and so fails
    // like a refusal, with the answer kept.
    int code = start == std::string::npos ? -1 : StatusCode(m_strLastResponse);
    if (code < 200 || code > 209)
        return false;
    m_strLastResponse.clear();
    return true;
}
