// CCDDB: the client of the CDDB protocol in its HTTP form. Every command is one
// HTTP/1.0 request on a connection of its own; the answer is a status line, for
// multi-line answers followed by lines and a line holding a single ".". The class
// also computes disc ids from a disc's table of contents and reads and writes xmcd
// disc records.
#pragma once
#include "audio/cd/CDDBDiscRecord.h"
#include "audio/cd/CDDBQueryResult.h"
#include "audio/cd/CDDBServerStatus.h"
#include "audio/cd/CDDBSite.h"
#include "audio/cd/CDDBTrackPosition.h"
#include "platform/net/TcpSocket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using CCDDBSocket = CTcpSocket;

// Error codes the client leaves in GetErrorCode() besides the system's errno values.
constexpr std::uint32_t kCddbErrUnresolved = 10022;  // the host name cannot be resolved
constexpr std::uint32_t kCddbErrProtocol = 10043;    // an answer that is missing or not understood
constexpr std::uint32_t kCddbErrTimeout = 10060;     // no data within the receive time-out, or the lookup ran out of time
constexpr std::uint32_t kCddbErrCancelled = 10004;   // the lookup was cancelled
constexpr std::uint32_t kCddbErrTooLong = 10040;     // an answer line or the whole answer beyond its bound

// What one answer may hold: longer is a failed request.
constexpr std::size_t kCddbMaxLine = 64 * 1024;
constexpr std::size_t kCddbMaxAnswer = 1024 * 1024;

// How ReceiveResponse knows that an answer is complete.
enum CddbReceiveMode {
    CDDB_RECEIVE_MULTILINE = 0,  // at the "." line
    CDDB_RECEIVE_QUERY = 1,      // also at a single-line answer
    CDDB_RECEIVE_SUBMIT = 2,     // the same, for submissions
};

class CCDDB {
public:
    CCDDB() = default;
    virtual ~CCDDB() = default;

    // The disc's table of contents: every track start, then the lead-out, as absolute
    // addresses. path names the drive, or a CD track item of it ("/dev/sr0/Track01.cda").
    bool ReadTrackPositions(CCDDBTrackPositions& positions, const std::string& path);
    // Disc id of a filled track-position list (n tracks, then the lead-out).
    static std::uint32_t ComputeDiscId(const CCDDBTrackPositions& positions);
    // The id of the disc in the drive; id unchanged on failure.
    bool GetDiscId(std::uint32_t& id, const std::string& path);
    void ListCdDrives(std::vector<std::string>& drives);

    // The requests. Each returns false on failure, leaving the cause in GetErrorCode().
    // true only when at least one match was stored.
    bool Query(const CCDDBSite& site, std::uint32_t discId, const CCDDBTrackPositions& positions,
               std::vector<CCDDBQueryResult>& results);
    // Reads the record of match's category and discId into record.
    bool Read(const CCDDBSite& site, std::uint32_t discId, const CCDDBQueryResult& match, CCDDBDiscRecord& record);
    bool GetSites(std::vector<CCDDBSite>& sites, const CCDDBSite& site);
    bool GetSites(std::vector<CCDDBSite>& sites, const std::string& host, const std::string& path, int port);
    bool ListCategories(std::vector<std::string>& categories, const CCDDBSite& site);
    bool GetServerStatus(CCDDBServerStatus& status, const CCDDBSite& site);
    bool GetMotd(std::string& text, const CCDDBSite& site);
    bool GetMotd(std::string& text, const std::string& host, const std::string& path, int port);
    // Posts record to a submission site; submit false sends it in test mode.
    bool Submit(const CCDDBSite& site, const std::string& category, const std::string& email,
                const CCDDBDiscRecord& record, const std::string& note, bool submit);

    std::string GetLastResponse() const { return m_strLastResponse; }
    std::uint32_t GetErrorCode() const;
    std::string GetErrorText() const;
    // Why the last request failed, as one line naming the server: "host:port: reason",
    // the reason in the server's own words where it gave any.
    std::string GetFailureText() const;
    // Until EndLookup, the requests share one time bound (m_nLookupTimeout from now)
    // instead of one each.
    void BeginLookup();
    void EndLookup();
    void SetProtocolLevel(int level) { m_nProtocolLevel = level; }
    void SetProxy(const std::string& host, int port, const std::string& user, const std::string& password);

    // xmcd records.
    bool ParseXmcd(const std::string& text, CCDDBDiscRecord& record);
    static void EscapeValue(std::string& text);
    // The escaped value as one or more "key=value" lines of at most 254 characters.
    static std::string FormatKeyLines(const std::string& key, const std::string& value);
    // The whole record as a submission carries it (year and genre from protocol level 5).
    std::string FormatXmcd(const CCDDBDiscRecord& record) const;
    // Looks discId up in a local tree of category folders holding xmcd files, one file
    // per disc (named by its id) or range files ("20to3f").
    bool FindInLocalDatabase(const std::string& root, std::uint32_t discId, bool singleFileLayout,
                             CCDDBDiscRecord& record, std::string& category);
    bool ReadLocalRecordFile(std::uint32_t discId, const std::string& path, bool singleFileLayout,
                             CCDDBDiscRecord& record);

    // "hello=user+host+client+version&proto=level".
    virtual std::string BuildHello();
    virtual std::string GetHelloUser();
    virtual std::string GetHelloHost();
    // Reads one answer into text: until the "." line, or in the query and submit modes
    // also up to the end of a single-line answer.
    virtual bool ReceiveResponse(CCDDBSocket& socket, int mode, std::string& text);

    // A name as the hello carries it: every character other than a letter or digit
    // becomes "_"; no name gives "Unknown".
    static std::string HelloName(const std::string& name);

    std::string m_strLastResponse;
    std::uint32_t m_dwMciError = 0;   // result of the last table-of-contents read
    std::uint32_t m_dwLastError = 0;  // the network side's error when m_dwMciError is 0
    std::int32_t m_nTimeout = 2000;   // one wait for answer data, in ms
    std::int32_t m_nConnectTimeout = 5000;
    // Wall time of a whole request (connect, send, answer), or of a lookup's requests
    // together, in ms.
    std::int32_t m_nLookupTimeout = 20000;
    // When set, a request polls it and ends soon after it becomes true (kCddbErrCancelled).
    const std::atomic<bool>* m_pCancel = nullptr;
    std::string m_strClientName = "TunemillConverter";
    std::string m_strClientVersion = "2006";
    std::int32_t m_nProtocolLevel = 5;
    std::string m_strProxyHost;  // empty: no proxy
    std::int32_t m_nProxyPort = 80;
    std::string m_strProxyUser;  // empty: no proxy authorization
    std::string m_strProxyPassword;

private:
    // Connects, sends the request and receives the answer into text (converted to
    // UTF-8). command is the cmd value of a GET request.
    bool Request(const CCDDBSite& site, const std::string& command, int mode, std::string& text);
    bool Exchange(const CCDDBSite& site, const std::string& request, int mode, std::string& text);
    std::string RequestLine(const char* method, const CCDDBSite& site, const std::string& target) const;
    bool Fail(std::uint32_t error);
    bool Fail(std::uint32_t error, std::string why);
    // A failure by a bound or a cancel: its code is kept, not taken for a protocol error.
    bool Stop(std::uint32_t error, std::string why);
    // The server the next request goes to, for GetFailureText.
    void NoteServer(const CCDDBSite& site);
    bool Cancelled() const { return m_pCancel && m_pCancel->load(); }
    // Answer bytes as UTF-8: as they are when they are UTF-8, else read as Latin-1.
    static std::string DecodeAnswer(std::string raw);
    bool GetStatusLines(const CCDDBSite& site, const char* command, std::vector<std::string>& lines);

    using Clock = std::chrono::steady_clock;
    bool m_bInLookup = false;
    Clock::time_point m_lookupEnd;
    Clock::time_point m_requestEnd = Clock::time_point::max();  // of the request under way
    bool m_bStopped = false;         // it ended by a bound or a cancel
    std::string m_strServer;         // "host:port" of the last request
    std::string m_strWhy;            // why it failed, one line
};

// One lookup's requests under one time bound, for the life of the scope.
class CCddbLookupScope {
public:
    explicit CCddbLookupScope(CCDDB& cddb) : m_cddb(cddb) { m_cddb.BeginLookup(); }
    ~CCddbLookupScope() { m_cddb.EndLookup(); }
    CCddbLookupScope(const CCddbLookupScope&) = delete;
    CCddbLookupScope& operator=(const CCddbLookupScope&) = delete;

private:
    CCDDB& m_cddb;
};

// The program's one client and the lookup's shared state.
extern CCDDBSite g_cddbSite;
extern CCDDB g_cddb;
extern std::vector<CCDDBQueryResult> g_cddbResults;
extern CCDDBTrackPositions g_cddbTrackPositions;
extern CCDDBDiscRecord g_cddbDiscRecord;
