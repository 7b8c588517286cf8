#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

namespace Lumerant::Common
{
/**
 * One GET of an http(s) address for a worker thread, with the rules every
 * read of a list, feed or archive follows:
 * - only addresses that pass the server URL policy are fetched (https, or
 *   plain http on a loopback host), and a redirect is followed only to such
 *   an address and never from https down to http; redirects are followed
 *   here, one hop at a time, up to the given count;
 * - a finite connect time-out and the same limit on a stalled transfer;
 * - success only with the final status 200, whatever body an error status
 *   carries;
 * - the worker thread's exit request cancels the transfer at once, so
 *   stopThread never has to kill a thread inside the HTTP library.
 *
 * open() and read() belong to one thread; the exit request may come from any.
 */
class HttpRequest : private juce::Thread::Listener
{
public:
    struct Options
    {
        /** Extra request header lines, each "Name: value". */
        juce::String extraHeaders;
        /** For the connection, and for a transfer that stalls (less than 100
            bytes per second for this long). */
        int timeoutMs = 10000;
        int maxRedirects = 0;
    };

    /** The thread (may be null) whose exit request cancels this request. */
    HttpRequest (juce::String url, Options options, juce::Thread* thread);
    ~HttpRequest() override;

    /** Connects and follows redirects; true when the final answer has status
        200 and its body can be read. */
    bool open();

    /** The final status code (0 when no answer came). */
    int getStatusCode() const noexcept { return statusCode; }

    /** The announced body length, or -1 when the server gave none. */
    juce::int64 getTotalLength() const noexcept { return totalLength; }

    /** The address the body came from (after redirects). */
    const juce::String& getFinalUrl() const noexcept { return currentUrl; }

    /** Reads up to bytesToRead bytes of the body; 0 at its end, after a
        failure or once cancelled. */
    int read (void* buffer, int bytesToRead);

    /** Whether the thread's exit request (or cancel) ended the request. */
    bool wasCancelled() const;

    /** Ends the transfer from any thread; open and read then return at once. */
    void cancel();

    /** Reads a whole body of at most maxBytes as text (UTF-8 or UTF-16 with
        a byte-order mark); false, and an empty text, on any failure. */
    static bool readText (const juce::String& url, const Options& options, juce::Thread* thread,
                          juce::String& text, size_t maxBytes = 16 * 1024 * 1024);

    /** Where a redirect's Location leads from url: absolute, scheme-relative,
        path-absolute or relative. Empty when it cannot be resolved. */
    static juce::String resolveLocation (const juce::String& url, const juce::String& location);

    /** Whether a redirect from one address to another may be followed: the
        target passes the URL policy and https is never left for http. */
    static bool isAllowedRedirect (const juce::String& from, const juce::String& to);

private:
    struct Transfer;

    void exitSignalSent() override;
    bool startTransfer();
    bool cancelRequested();
    template <typename Ready>
    bool perform (Ready ready);
    void resumeIfRoom();
    bool hasFailed() const;

    juce::String currentUrl;
    const Options options;
    juce::Thread* const thread;

    std::unique_ptr<Transfer> transfer;  // the owning thread's, but for the wake-up in cancel

    mutable std::mutex mutex;
    bool cancelled = false;

    int statusCode = 0;
    juce::int64 totalLength = -1;
    bool isOpen = false;

    JUCE_DECLARE_NON_COPYABLE (HttpRequest)
};
}
