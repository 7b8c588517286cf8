#include "Products/Common/Applications/Source/HttpRequest.h"

#include "Products/Common/Applications/Source/ServerEndpoints.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace Lumerant::Common
{
static bool startsWithHttps (const juce::String& url)
{
    return url.substring (0, 8).equalsIgnoreCase ("https://");
}

namespace
{
// What one receive hands over at most; the body buffer holds several of them,
// so a transfer pauses only when the reader falls behind.
constexpr long receiveChunkBytes = 256 * 1024;
constexpr size_t bodyBufferBytes = 1024 * 1024;

// The longest wait on the sockets between looks at the cancel flag; cancel()
// wakes the wait at once, so this only bounds a lost wake-up.
constexpr int pollLimitMs = 1000;

void initialiseCurl()
{
    // libcurl's global state is set up once and never torn down: JUCE's own
    // curl layer may still be in use while the process ends.
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}
}

// One hop's libcurl handles, its response head and the body not yet read.
struct HttpRequest::Transfer
{
    Transfer()
    {
        initialiseCurl();
        multi = curl_multi_init();
    }

    ~Transfer()
    {
        endHop();

        if (multi != nullptr)
            curl_multi_cleanup (multi);
    }

    void endHop()
    {
        if (easy != nullptr)
        {
            curl_multi_remove_handle (multi, easy);
            curl_easy_cleanup (easy);
            easy = nullptr;
        }

        curl_slist_free_all (headerList);
        headerList = nullptr;

        status = 0;
        headComplete = false;
        location = {};
        done = false;
        result = CURLE_OK;
        paused = false;
        ringStart = ringSize = 0;
    }

    size_t ringFree() const noexcept { return ring.size() - ringSize; }

    void putInRing (const char* data, size_t n)
    {
        if (n == 0)
            return;

        // Only an empty ring is ever asked to take more than it holds.
        if (n > ring.size())
        {
            ring.assign (n, 0);
            ringStart = 0;
        }

        const auto end = (ringStart + ringSize) % ring.size();
        const auto first = std::min (n, ring.size() - end);
        std::memcpy (ring.data() + end, data, first);
        std::memcpy (ring.data(), data + first, n - first);
        ringSize += n;
    }

    size_t takeFromRing (char* out, size_t n)
    {
        n = std::min (n, ringSize);

        if (n == 0)
            return 0;

        const auto first = std::min (n, ring.size() - ringStart);
        std::memcpy (out, ring.data() + ringStart, first);
        std::memcpy (out + first, ring.data(), n - first);
        ringStart = (ringStart + n) % ring.size();
        ringSize -= n;

        if (ringSize == 0)
            ringStart = 0;

        return n;
    }

    // No exception may cross libcurl's C frames: a failed allocation ends the
    // transfer as a write error instead.
    static size_t onHeader (char* data, size_t size, size_t count, void* user) noexcept
    {
        try
        {
            return static_cast<Transfer*> (user)->takeHeader (data, size * count);
        }
        catch (...)
        {
            return 0;
        }
    }

    static size_t onBody (char* data, size_t size, size_t count, void* user) noexcept
    {
        try
        {
            return static_cast<Transfer*> (user)->takeBody (data, size * count);
        }
        catch (...)
        {
            return 0;
        }
    }

    size_t takeHeader (const char* data, size_t n)
    {
        std::string line (data, n);

        while (! line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();

        if (line.compare (0, 5, "HTTP/") == 0)
        {
            // A new head (after an interim 1xx one): forget the last one's fields.
            status = 0;
            location = {};
            const auto space = line.find (' ');

            if (space != std::string::npos && line.size() >= space + 4)
            {
                int code = 0;

                for (size_t i = space + 1; i < space + 4 && std::isdigit ((unsigned char) line[i]); ++i)
                    code = code * 10 + (line[i] - '0');

                status = code >= 100 && code <= 999 ? code : 0;
            }
        }
        else if (line.empty())
        {
            if (status >= 200)
                headComplete = true;
        }
        else if (line.size() > 9 && juce::String (line.substr (0, 9)).equalsIgnoreCase ("Location:"))
        {
            const auto value = line.substr (9);

            // A location that is not text leads nowhere; the redirect fails.
            if (juce::CharPointer_UTF8::isValidString (value.c_str(), (int) value.size()))
                location = juce::String::fromUTF8 (value.c_str(), (int) value.size()).trim();
        }

        return n;
    }

    size_t takeBody (const char* data, size_t n)
    {
        const auto destFree = dest != nullptr ? destRoom - destFilled : 0;
        headComplete = true;

        // libcurl hands a paused piece over again whole, so it is taken whole
        // or not at all; an empty ring always takes it, so a read never waits
        // on a paused transfer.
        if (n > destFree + ringFree() && ringSize > 0)
        {
            paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }

        const auto direct = std::min (n, destFree);

        if (direct > 0)
        {
            std::memcpy (dest + destFilled, data, direct);
            destFilled += direct;
        }

        putInRing (data + direct, n - direct);
        return n;
    }

    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;

    int status = 0;
    bool headComplete = false;
    juce::String location;

    bool done = false;
    CURLcode result = CURLE_OK;
    bool paused = false;

    // The body as it arrives: straight into the reader's buffer while a read
    // waits, into the ring otherwise.
    std::vector<char> ring = std::vector<char> (bodyBufferBytes);
    size_t ringStart = 0;
    size_t ringSize = 0;
    char* dest = nullptr;
    size_t destRoom = 0;
    size_t destFilled = 0;
};

HttpRequest::HttpRequest (juce::String url, Options o, juce::Thread* t)
    : currentUrl (std::move (url)),
      options (std::move (o)),
      thread (t),
      transfer (std::make_unique<Transfer>())
{
    if (thread != nullptr)
        thread->addListener (this);
}

HttpRequest::~HttpRequest()
{
    // After this no exit request reaches the transfer any more.
    if (thread != nullptr)
        thread->removeListener (this);

    std::unique_ptr<Transfer> ending;
    {
        std::lock_guard<std::mutex> lock (mutex);
        ending = std::move (transfer);
    }
}

void HttpRequest::exitSignalSent()
{
    cancel();
}

void HttpRequest::cancel()
{
    std::lock_guard<std::mutex> lock (mutex);
    cancelled = true;

    // Safe from any thread; ends a wait in perform() at once.
    if (transfer != nullptr && transfer->multi != nullptr)
        curl_multi_wakeup (transfer->multi);
}

bool HttpRequest::wasCancelled() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return cancelled;
}

bool HttpRequest::cancelRequested()
{
    std::lock_guard<std::mutex> lock (mutex);

    if (thread != nullptr && thread->threadShouldExit())
        cancelled = true;

    return cancelled;
}

bool HttpRequest::hasFailed() const
{
    return transfer->done && transfer->result != CURLE_OK;
}

bool HttpRequest::startTransfer()
{
    auto& t = *transfer;
    t.endHop();

    if (t.multi == nullptr || cancelRequested())
        return false;

    t.easy = curl_easy_init();

    if (t.easy == nullptr)
        return false;

    juce::StringArray lines;
    lines.addLines (options.extraHeaders);

    for (auto& line : lines)
        if (line.trim().isNotEmpty())
            t.headerList = curl_slist_append (t.headerList, line.trim().toRawUTF8());

    const auto timeoutMs = juce::jmax (1, options.timeoutMs);
    const auto userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;
    auto* easy = t.easy;

    const bool configured =
           curl_easy_setopt (easy, CURLOPT_URL, currentUrl.toRawUTF8()) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_HTTPGET, 1L) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
       #if LIBCURL_VERSION_NUM >= 0x075500
        && curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK
       #else
        && curl_easy_setopt (easy, CURLOPT_PROTOCOLS, (long) (CURLPROTO_HTTP | CURLPROTO_HTTPS)) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS, (long) (CURLPROTO_HTTP | CURLPROTO_HTTPS)) == CURLE_OK
       #endif
        // Redirects are checked and followed here, one hop at a time.
        && curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) timeoutMs) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 100L) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, (long) ((timeoutMs + 999) / 1000)) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_BUFFERSIZE, receiveChunkBytes) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_HTTPHEADER, t.headerList) == CURLE_OK
        // A proxy's answer to CONNECT is no head of ours.
        && curl_easy_setopt (easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_HEADERDATA, &t) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_WRITEDATA, &t) == CURLE_OK;

    return configured && curl_multi_add_handle (t.multi, easy) == CURLM_OK;
}

// Drives the transfer until ready() holds or it ends; false once cancelled.
template <typename Ready>
bool HttpRequest::perform (Ready ready)
{
    auto& t = *transfer;

    for (;;)
    {
        if (cancelRequested())
            return false;

        int running = 0;
        auto code = curl_multi_perform (t.multi, &running);

        int left = 0;

        while (auto* message = curl_multi_info_read (t.multi, &left))
        {
            if (message->msg == CURLMSG_DONE && message->easy_handle == t.easy)
            {
                t.done = true;
                t.result = message->data.result;
            }
        }

        if (code != CURLM_OK && ! t.done)
        {
            t.done = true;
            t.result = CURLE_FAILED_INIT;
        }

        if (t.done || ready())
            return ! cancelRequested();

        // Waits for the sockets, libcurl's next timer or a wake-up from cancel().
        if (curl_multi_poll (t.multi, nullptr, 0, pollLimitMs, nullptr) != CURLM_OK)
        {
            t.done = true;
            t.result = CURLE_FAILED_INIT;
        }
    }
}

bool HttpRequest::open()
{
    isOpen = false;
    statusCode = 0;
    totalLength = -1;

    if (! isAllowedServerUrl (currentUrl))
        return false;

    auto& t = *transfer;

    for (int hop = 0;; ++hop)
    {
        if (! startTransfer() || ! perform ([&t] { return t.headComplete; }))
            return false;

        if (! t.headComplete && ! (t.done && t.result == CURLE_OK && t.status >= 200))
            return false;

        statusCode = t.status;

        const bool isRedirect = statusCode == 301 || statusCode == 302 || statusCode == 303
                             || statusCode == 307 || statusCode == 308;

        if (! isRedirect || hop >= options.maxRedirects)
            break;

        auto target = resolveLocation (currentUrl, t.location);

        if (target.isEmpty() || ! isAllowedRedirect (currentUrl, target))
            return false;

        currentUrl = target;
    }

    if (statusCode != 200)
        return false;

    curl_off_t length = -1;

    if (curl_easy_getinfo (t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        totalLength = (juce::int64) length;

    isOpen = true;
    return true;
}

void HttpRequest::resumeIfRoom()
{
    auto& t = *transfer;

    // Half the ring free takes the piece libcurl holds back, whatever its size.
    if (! t.paused || t.done || t.ringFree() < t.ring.size() / 2)
        return;

    t.paused = false;

    // May hand the held piece to onBody at once, which can pause again.
    if (curl_easy_pause (t.easy, CURLPAUSE_CONT) != CURLE_OK)
    {
        t.done = true;
        t.result = CURLE_RECV_ERROR;
    }
}

int HttpRequest::read (void* buffer, int bytesToRead)
{
    if (! isOpen || bytesToRead <= 0 || cancelRequested())
        return 0;

    auto& t = *transfer;
    auto* out = static_cast<char*> (buffer);
    const auto wanted = (size_t) bytesToRead;

    auto copied = t.takeFromRing (out, wanted);
    resumeIfRoom();
    copied += t.takeFromRing (out + copied, wanted - copied);

    if (copied > 0 || t.done)
        return (int) copied;

    // The ring is empty: what arrives now goes straight to the caller.
    t.dest = out;
    t.destRoom = wanted;
    t.destFilled = 0;
    const bool performed = perform ([&t] { return t.destFilled > 0 || t.ringSize > 0; });
    copied = t.destFilled;
    t.dest = nullptr;
    t.destRoom = t.destFilled = 0;

    if (! performed)
        return 0;

    copied += t.takeFromRing (out + copied, wanted - copied);
    return (int) copied;
}

bool HttpRequest::readText (const juce::String& url, const Options& options, juce::Thread* thread,
                            juce::String& text, size_t maxBytes)
{
    text = {};
    HttpRequest request (url, options, thread);

    if (! request.open())
        return false;

    const auto total = request.getTotalLength();

    if (total > (juce::int64) maxBytes)
        return false;

    juce::MemoryOutputStream body;
    juce::HeapBlock<char> chunk (8192);

    for (;;)
    {
        auto n = request.read (chunk.get(), 8192);

        if (n <= 0)
            break;

        if (body.getDataSize() + (size_t) n > maxBytes)
            return false;

        body.write (chunk.get(), (size_t) n);
    }

    // A cut or cancelled transfer is no document, even when it parses.
    if (request.wasCancelled() || request.hasFailed())
        return false;

    if (total >= 0 && (juce::int64) body.getDataSize() != total)
        return false;

    text = juce::String::createStringFromData (body.getData(), (int) body.getDataSize());
    return true;
}

juce::String HttpRequest::resolveLocation (const juce::String& url, const juce::String& location)
{
    auto target = location.trim();

    if (target.isEmpty() || url.isEmpty())
        return {};

    if (target.contains ("://"))
        return target;

    auto schemeEnd = url.indexOf ("://");

    if (schemeEnd <= 0)
        return {};

    auto scheme = url.substring (0, schemeEnd);

    if (target.startsWith ("//"))
        return scheme + ":" + target;

    auto afterScheme = url.substring (schemeEnd + 3);
    auto authorityEnd = afterScheme.indexOfAnyOf ("/?#");
    auto authority = authorityEnd < 0 ? afterScheme : afterScheme.substring (0, authorityEnd);
    auto origin = scheme + "://" + authority;

    if (target.startsWithChar ('/'))
        return origin + target;

    auto path = authorityEnd < 0 ? juce::String ("/") : afterScheme.substring (authorityEnd);
    path = path.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);

    if (! path.startsWithChar ('/'))
        path = "/" + path;

    return origin + path.upToLastOccurrenceOf ("/", true, false) + target;
}

bool HttpRequest::isAllowedRedirect (const juce::String& from, const juce::String& to)
{
    if (! isAllowedServerUrl (to))
        return false;

    return ! startsWithHttps (from) || startsWithHttps (to);
}
}
