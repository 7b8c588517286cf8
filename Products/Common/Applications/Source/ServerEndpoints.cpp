/*
 * Applies the program's URL policy and builds the set of endpoints. getUrlHost parses an http or
 * https URL down to its lower-cased host. isAllowedServerUrl admits https for any host, and plain
 * http only when isLoopbackHost accepts the host. withServerBase uses that policy to decide
 * whether an override, from fromEnvironment or from a caller, replaces both server bases. The
 * getters then append the fixed paths, and for the feed the escaped client code, to the bases.
 */
#include "Products/Common/Applications/Source/ServerEndpoints.h"

#include <cstdio>
#include <cstdlib>

namespace Lumerant::Common
{
static bool isDottedQuadInLoopbackNet (const juce::String& host)
{
    auto parts = juce::StringArray::fromTokens (host, ".", {});

    if (parts.size() != 4 || parts[0] != "127")
        return false;

    for (auto& part : parts)
    {
        if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789"))
            return false;

        if (part.getIntValue() > 255)
            return false;
    }

    return true;
}

// Lower-cases first so that "LocalHost" matches too; hosts from getUrlHost are already lower-case.
bool isLoopbackHost (const juce::String& host)
{
    auto lower = host.toLowerCase();
    return lower == "localhost" || lower == "[::1]" || isDottedQuadInLoopbackNet (lower);
}

// Space, every character below it, DEL and any other character the library counts as white space
// make a URL unusable.
static bool hasWhiteSpaceOrControl (const juce::String& text)
{
    for (auto c : text)
        if (c <= 0x20 || c == 0x7f || juce::CharacterFunctions::isWhitespace (c))
            return true;

    return false;
}

juce::String getUrlHost (const juce::String& url)
{
    if (url.isEmpty() || hasWhiteSpaceOrControl (url))
        return {};

    auto lower = url.toLowerCase();
    int start = 0;

    if (lower.startsWith ("https://"))
        start = 8;
    else if (lower.startsWith ("http://"))
        start = 7;
    else
        return {};

    auto rest = lower.substring (start);
    auto end = rest.indexOfAnyOf ("/?#");
    // The authority ends at the first '/', '?' or '#', or at the end of the text.
    auto authority = end < 0 ? rest : rest.substring (0, end);

    // User information ("host@elsewhere") would make the visible host a lie.
    if (authority.isEmpty() || authority.containsChar ('@') || authority.containsChar ('\\'))
        return {};

    juce::String host, port;
    bool hasPort = false;

    // A bracketed IPv6 literal keeps its brackets. "[::1]:8080" gives host "[::1]" and port
    // "8080", and anything after ']' other than ":port" is refused.
    if (authority.startsWithChar ('['))
    {
        auto close = authority.indexOfChar (']');

        if (close < 0)
            return {};

        host = authority.substring (0, close + 1);
        auto after = authority.substring (close + 1);

        if (after.isNotEmpty())
        {
            if (! after.startsWithChar (':'))
                return {};

            hasPort = true;
            port = after.substring (1);
        }
    }
    else
    {
        // Splits at the first colon, so "a:b:c" gives host "a" and port "b:c", which then fails
        // the digit test.
        auto colon = authority.indexOfChar (':');
        hasPort = colon >= 0;
        host = hasPort ? authority.substring (0, colon) : authority;
        port = hasPort ? authority.substring (colon + 1) : juce::String();
    }

    if (host.isEmpty() || host == "[]")
        return {};

    // A given port must be one to five digits in 1..65535. A trailing colon with no digits, "0"
    // and "65536" are all refused.
    if (hasPort && (port.isEmpty() || port.length() > 5 || ! port.containsOnly ("0123456789")
                    || port.getIntValue() < 1 || port.getIntValue() > 65535))
        return {};

    return host;
}

bool isAllowedServerUrl (const juce::String& url)
{
    auto host = getUrlHost (url);

    if (host.isEmpty())
        return false;

    // getUrlHost already required http or https, so anything that is not https here is plain http,
    // allowed only on a loopback host.
    if (url.substring (0, 8).equalsIgnoreCase ("https://"))
        return true;

    return isLoopbackHost (host);
}

ServerEndpoints ServerEndpoints::defaults()
{
    return { defaultProductVersionBase, defaultSoftwareUpdateBase, defaultClientCode,
             defaultManualUrl, defaultHelpCentreUrl };
}

ServerEndpoints ServerEndpoints::withServerBase (const juce::String& overrideBase)
{
    auto endpoints = defaults();
    auto base = overrideBase.trim();

    if (base.isEmpty())
        return endpoints;

    // Stripping trailing slashes keeps the appended paths, which start with '/', from producing
    // "//".
    while (base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);

    // A base is a scheme and an authority only: paths, queries and fragments
    // would be glued in front of the fixed paths.
    auto afterScheme = base.fromFirstOccurrenceOf ("://", false, false);

    if (! isAllowedServerUrl (base) || afterScheme.containsAnyOf ("/?#"))
    {
        std::fprintf (stderr, "%s ignored: only https addresses, or http on a loopback host, are used\n",
                      serverBaseVariable);
        return endpoints;
    }

    endpoints.productVersionBase = base;
    endpoints.softwareUpdateBase = base;
    return endpoints;
}

ServerEndpoints ServerEndpoints::fromEnvironment()
{
    const char* value = std::getenv (serverBaseVariable);
    // An unset variable becomes an empty text, which keeps the defaults without any message.
    return withServerBase (value != nullptr ? juce::String::fromUTF8 (value) : juce::String());
}

juce::String ServerEndpoints::getProductVersionListUrl() const
{
    return productVersionBase + productVersionListPath;
}

juce::String ServerEndpoints::getSoftwareUpdateFeedUrl() const
{
    // The client code is escaped as a query parameter before it is appended after "?c=".
    return softwareUpdateBase + softwareUpdateFeedPath + "?c=" + juce::URL::addEscapeChars (clientCode, true);
}

bool ServerEndpoints::isValid() const
{
    // The server bases may be loopback http, but the manual and help centre must also start with
    // https.
    auto isHttps = [] (const juce::String& url)
    {
        return url.substring (0, 8).equalsIgnoreCase ("https://") && isAllowedServerUrl (url);
    };

    return isAllowedServerUrl (productVersionBase) && isAllowedServerUrl (softwareUpdateBase)
        && clientCode.isNotEmpty() && isHttps (manualUrl) && isHttps (helpCentreUrl);
}

bool ServerEndpoints::operator== (const ServerEndpoints& other) const
{
    return productVersionBase == other.productVersionBase && softwareUpdateBase == other.softwareUpdateBase
        && clientCode == other.clientCode && manualUrl == other.manualUrl && helpCentreUrl == other.helpCentreUrl;
}
}
