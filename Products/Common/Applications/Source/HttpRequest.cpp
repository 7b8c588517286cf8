#include "Products/Common/Applications/Source/HttpRequest.h"

#include "Products/Common/Applications/Source/ServerEndpoints.h"

namespace Lumerant::Common
{
static bool startsWithHttps (const juce::String& url)
{
    return url.substring (0, 8).equalsIgnoreCase ("https://");
}

HttpRequest::HttpRequest (juce::String url, Options o, juce::Thread* t)
    : currentUrl (std::move (url)),
      options (std::move (o)),
      thread (t)
{
    if (thread != nullptr)
        thread->addListener (this);
}

HttpRequest::~HttpRequest()
{
    // After this no exit request reaches the stream any more.
    if (thread != nullptr)
        thread->removeListener (this);

    std::lock_guard<std::mutex> lock (mutex);
    stream.reset();
}

void HttpRequest::exitSignalSent()
{
    cancel();
}

void HttpRequest::cancel()
{
    std::lock_guard<std::mutex> lock (mutex);
    cancelled = true;

    if (stream != nullptr)
        stream->cancel();
}

bool HttpRequest::wasCancelled() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return cancelled;
}

bool HttpRequest::connectCurrent()
{
    juce::WebInputStream* s = nullptr;

    {
        std::lock_guard<std::mutex> lock (mutex);

        if (cancelled || (thread != nullptr && thread->threadShouldExit()))
        {
            cancelled = true;
            return false;
        }

        stream.reset();
        stream = std::make_unique<juce::WebInputStream> (juce::URL::createWithoutParsing (currentUrl), false);
        stream->withExtraHeaders (options.extraHeaders)
               .withConnectionTimeout (juce::jmax (1, options.timeoutMs))
               .withNumRedirectsToFollow (0);
        s = stream.get();
    }

    // Not under the lock: an exit request cancels the stream while it connects.
    const bool connected = s->connect (nullptr);
    statusCode = connected ? s->getStatusCode() : 0;
    return connected && ! wasCancelled();
}

bool HttpRequest::open()
{
    isOpen = false;
    statusCode = 0;
    totalLength = -1;

    if (! isAllowedServerUrl (currentUrl))
        return false;

    for (int hop = 0;; ++hop)
    {
        if (! connectCurrent())
            return false;

        const bool isRedirect = statusCode == 301 || statusCode == 302 || statusCode == 303
                             || statusCode == 307 || statusCode == 308;

        if (! isRedirect || hop >= options.maxRedirects)
            break;

        // JUCE's curl layer drops the first response header; a Location sent
        // first is lost and the redirect fails here instead of going astray.
        auto location = stream->getResponseHeaders()["Location"].trim();
        auto target = resolveLocation (currentUrl, location);

        if (target.isEmpty() || ! isAllowedRedirect (currentUrl, target))
            return false;

        currentUrl = target;
    }

    if (statusCode != 200)
        return false;

    totalLength = stream->getTotalLength();
    isOpen = true;
    return true;
}

int HttpRequest::read (void* buffer, int bytesToRead)
{
    if (! isOpen || bytesToRead <= 0 || wasCancelled())
        return 0;

    return juce::jmax (0, stream->read (buffer, bytesToRead));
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
    if (request.wasCancelled() || request.stream->isError())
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
