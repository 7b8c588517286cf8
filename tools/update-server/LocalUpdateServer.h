#pragma once

#include "update-server/RequestLog.h"
#include "update-server/Scenarios.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace UpdateServer {

inline const std::string listPath = "/ProductVersionInfo.xml";
inline const std::string feedPath = "/softwareupdate/api/v1_0_0_0/products/index.ashx";
inline const std::string archivePrefix = "/archives/";
/** Redirect hops are served as "/redirected/<hop>/<name>". */
inline const std::string redirectPrefix = "/redirected/";

/** How an archive's bytes go out once a request reaches them. */
enum class Delivery
{
    ContentLength,  // 200 with Content-Length
    Chunked,        // 200, chunked, no length
    ShortBody,      // 200, a length larger than the body, then the connection closes
    Slow,           // 200 with Content-Length, paced (for cancelling mid-way)
    ErrorStatus     // `errorStatus` with the archive's bytes as body (404 with no bytes, 500 with a body, ...)
};

struct ArchiveOptions
{
    Delivery delivery = Delivery::ContentLength;
    /** "302 Found" hops before the body; each hop goes on to the next. */
    int redirects = 0;
    /** Answer 406 to any request (each hop too) that does not accept
        "application/octet-stream". */
    bool requireOctetStreamAccept = false;
    /** ErrorStatus: the status sent. */
    int errorStatus = 404;
    /** ShortBody: how many bytes the length promises beyond the body. */
    std::uint64_t missingBytes = 4096;
    /** Slow: this many bytes, then a pause of slowInterval, and again. */
    std::size_t slowChunkBytes = 1024;
    std::chrono::milliseconds slowInterval { 50 };
};

/**
 * A local stand-in for the maker's update servers, on POCO's HTTP server: the
 * product-version list, the application-update feed (its client code
 * checked) and archives registered by the caller, each with a delivery
 * behaviour. It binds to a loopback address only and speaks plain http.
 *
 * Every public member may be called from any thread; changes apply to the
 * requests that arrive afterwards. Requests are answered on the server's own
 * threads. stop() is bounded even while clients hold slow or stalled
 * connections: it cuts them.
 */
class LocalUpdateServer
{
public:
    struct Config
    {
        /** An IPv4 address in 127.0.0.0/8. */
        std::string host = "127.0.0.1";
        /** 0 picks a free port; port() tells which. */
        int port = 0;
        /** The value the feed's query key "c" must carry. */
        std::string clientCode = "VeskSystemUpdater";
        /** The title of this application's items in the feed. */
        std::string applicationName = "Vesk System Updater";
        ListScenario list = ListScenario::Valid;
        FeedScenario feed = FeedScenario::Newer;
    };

    explicit LocalUpdateServer (Config config);
    LocalUpdateServer() : LocalUpdateServer (Config {}) {}
    ~LocalUpdateServer();

    LocalUpdateServer (const LocalUpdateServer&) = delete;
    LocalUpdateServer& operator= (const LocalUpdateServer&) = delete;

    /** Binds and starts serving. Throws std::invalid_argument for a host outside
        127.0.0.0/8, std::runtime_error when the bind fails, std::logic_error
        when already running. */
    void start();
    /** Stops serving and cuts open connections; the server can start again. */
    void stop();
    bool isRunning() const;

    int port() const;
    /** "http://HOST:PORT", valid while running. */
    std::string baseUrl() const;
    std::string listUrl() const;
    /** The feed's address with the configured client code. */
    std::string feedUrl() const;
    std::string archiveUrl (const std::string& name) const;

    // Bodies ------------------------------------------------------------------

    void setListScenario (ListScenario scenario);
    /** Any list; {BASE} is replaced as in every body. */
    void setListBody (std::string body, int status = 200);
    void setFeedScenario (FeedScenario scenario);
    void setFeedBody (std::string body, int status = 200);
    void setClientCode (std::string code);

    // Archives, served at archiveUrl(name) ---------------------------------------

    void addArchive (const std::string& name, std::string bytes, ArchiveOptions options = {});
    /** Streamed from the file at each request, so large files are never held
        in memory; the file is read when asked for, not now. */
    void addArchiveFile (const std::string& name, const std::string& path, ArchiveOptions options = {});
    /** `size` bytes of generatedByte(0), generatedByte(1), ... made while sending. */
    void addGeneratedArchive (const std::string& name, std::uint64_t size, ArchiveOptions options = {});
    /** False when no archive has that name. */
    bool setArchiveOptions (const std::string& name, ArchiveOptions options);
    void removeArchive (const std::string& name);

    static std::uint8_t generatedByte (std::uint64_t offset) { return static_cast<std::uint8_t> (offset % 251); }

    // Observation -------------------------------------------------------------

    RequestLog& log();
    const RequestLog& log() const;

    /** Responses being produced right now. */
    std::size_t activeResponses() const;
    /** Waits until no response is being produced, at most `timeout`. */
    bool waitForIdle (std::chrono::milliseconds timeout) const;

    /** Throws std::invalid_argument unless `host` is a dotted IPv4 address in 127.0.0.0/8. */
    static void requireLoopback (const std::string& host);

    struct State;

private:
    struct Running;

    std::shared_ptr<State> state;
    mutable std::mutex lifecycleMutex;
    std::unique_ptr<Running> running;
};

} // namespace UpdateServer
