#pragma once

#include <juce_core/juce_core.h>

namespace Lumerant::Common
{
/** Whether host (as written in a URL's authority, without port) names the
    local machine: "localhost", a dotted-quad address in 127.0.0.0/8, or the
    IPv6 loopback "[::1]". */
bool isLoopbackHost (const juce::String& host);

/** The host of an "http://" or "https://" URL, lower-cased, or an empty text
    when the URL is not one of those or is malformed (no host, user
    information, white space or control characters, a bad port). */
juce::String getUrlHost (const juce::String& url);

/** The policy for every server address of the program: "https://" with any
    host, plain "http://" only for a loopback host (for local test servers);
    anything else is refused. */
bool isAllowedServerUrl (const juce::String& url);

/**
 * Every address outside the program that it reads from or opens: the update
 * server's product-version list, the software-update feed with the
 * application's client code, the online manual and the help centre.
 *
 * The defaults are compiled in. One environment variable, read once when the
 * application context is made, may point both servers at a local test server;
 * there is no settings-file key for it.
 */
struct ServerEndpoints
{
    /** Base of the product-version list ("/ProductVersionInfo.xml" is appended). */
    juce::String productVersionBase;

    /** Base of the software-update feed (the feed path is appended). */
    juce::String softwareUpdateBase;

    /** The value of the feed's query key "c": identifies the application to
        the feed. It is no secret and no credential, and is never logged. */
    juce::String clientCode;

    /** The English online manual; the Japanese one ends in "_J.pdf". The
        translation table holds the same address as a key. */
    juce::String manualUrl;

    juce::String helpCentreUrl;

    static constexpr const char* defaultProductVersionBase = "https://updates.vesk.example";
    static constexpr const char* defaultSoftwareUpdateBase = "https://software.vesk.example";
    static constexpr const char* defaultClientCode = "7c1e4a92d05b4f3f";
    static constexpr const char* defaultManualUrl = "https://downloads.vesk.example/manuals/Vesk_System_Updater_Manual_E.pdf";
    static constexpr const char* defaultHelpCentreUrl = "https://support.vesk.example/";

    static constexpr const char* productVersionListPath = "/ProductVersionInfo.xml";
    static constexpr const char* softwareUpdateFeedPath = "/softwareupdate/api/v1_0_0_0/products/index.ashx";

    /** The variable that may replace both server bases, for example
        "http://127.0.0.1:8080" (loopback only over plain http). */
    static constexpr const char* serverBaseVariable = "VESK_UPDATER_SERVER_BASE";

    static ServerEndpoints defaults();

    /** The defaults, with both server bases replaced by overrideBase when it
        is given and passes the URL policy. A refused value is reported on
        standard error and the defaults stay. */
    static ServerEndpoints withServerBase (const juce::String& overrideBase);

    /** withServerBase applied to the environment variable's value. */
    static ServerEndpoints fromEnvironment();

    /** The full address of the product-version list. */
    juce::String getProductVersionListUrl() const;

    /** The full address of the software-update feed, with the client code. */
    juce::String getSoftwareUpdateFeedUrl() const;

    /** Whether every address passes the URL policy (the help pages must be
        https, as only those are opened in the browser). */
    bool isValid() const;

    bool operator== (const ServerEndpoints&) const;
    bool operator!= (const ServerEndpoints& other) const { return ! operator== (other); }
};
}
