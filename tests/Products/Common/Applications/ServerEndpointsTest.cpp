// The server addresses: the URL policy (https anywhere, plain http only on
// loopback hosts), the compiled-in defaults and the one environment override.

#include "Products/Common/Applications/Source/ServerEndpoints.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

using namespace Lumerant::Common;

namespace
{
// One row of the policy table: an address, whether isAllowedServerUrl accepts it, and the host
// getUrlHost returns for it.
struct PolicyCase
{
    const char* url;
    bool allowed;
    const char* host;  // what getUrlHost gives ("" when malformed)
};

// Each PolicyCase runs as a separate test instance, so one failing row does not hide the others.
class UrlPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P (UrlPolicy, HttpsAnywhereHttpOnlyOnLoopback)
{
    auto& c = GetParam();
    // The address is streamed into the failure message so a failing row names itself.
    EXPECT_EQ (isAllowedServerUrl (c.url), c.allowed) << c.url;
    EXPECT_EQ (getUrlHost (c.url), juce::String (c.host)) << c.url;
}

// For http, loopback means four decimal parts starting with 127, none above 255 and no leading
// zeros, or "localhost" in any case, or "[::1]". So "127.1" and "0127.0.0.1" are refused. Ports
// outside 1..65535, empty or non-numeric ports, spaces, control characters and a leading blank all
// make the address malformed.
INSTANTIATE_TEST_SUITE_P (
    SchemeTimesHost, UrlPolicy,
    ::testing::Values (
        // https: any well-formed host
        PolicyCase { "https://updates.vesk.example", true, "updates.vesk.example" },
        PolicyCase { "https://updates.vesk.example/ProductVersionInfo.xml", true, "updates.vesk.example" },
        PolicyCase { "HTTPS://Updates.Vesk.Example:8443/x?y#z", true, "updates.vesk.example" },
        PolicyCase { "https://127.0.0.1:9000", true, "127.0.0.1" },
        PolicyCase { "https://[2001:db8::1]/", true, "[2001:db8::1]" },
        // http: loopback only
        PolicyCase { "http://127.0.0.1:8080", true, "127.0.0.1" },
        PolicyCase { "http://127.255.3.4/x", true, "127.255.3.4" },
        PolicyCase { "http://localhost:8080/", true, "localhost" },
        PolicyCase { "http://LOCALHOST", true, "localhost" },
        PolicyCase { "http://[::1]:8080/feed", true, "[::1]" },
        PolicyCase { "http://updates.vesk.example", false, "updates.vesk.example" },
        PolicyCase { "http://128.0.0.1", false, "128.0.0.1" },
        PolicyCase { "http://10.0.0.1", false, "10.0.0.1" },
        PolicyCase { "http://[::2]", false, "[::2]" },
        // names that only look like loopback
        PolicyCase { "http://127.0.0.1.evil.example/", false, "127.0.0.1.evil.example" },
        PolicyCase { "http://localhost.evil.example/", false, "localhost.evil.example" },
        PolicyCase { "http://127.0.0.256/", false, "127.0.0.256" },
        PolicyCase { "http://127.1/", false, "127.1" },
        PolicyCase { "http://0127.0.0.1/", false, "0127.0.0.1" },
        // user information hides the real host
        PolicyCase { "http://127.0.0.1@evil.example/", false, "" },
        PolicyCase { "https://user:pw@updates.vesk.example/", false, "" },
        // other schemes and malformed addresses
        PolicyCase { "ftp://127.0.0.1/", false, "" },
        PolicyCase { "file:///etc/passwd", false, "" },
        PolicyCase { "javascript:alert(1)", false, "" },
        PolicyCase { "//127.0.0.1/", false, "" },
        PolicyCase { "https://", false, "" },
        PolicyCase { "https:///path", false, "" },
        PolicyCase { "https://host:0/", false, "" },
        PolicyCase { "https://host:65536/", false, "" },
        PolicyCase { "https://host:/", false, "" },
        PolicyCase { "https://host:8x/", false, "" },
        PolicyCase { "https://[::1/", false, "" },
        PolicyCase { "https://host name/", false, "" },
        PolicyCase { "https://host/a b", false, "" },
        PolicyCase { "https://host/\x01", false, "" },
        PolicyCase { " https://host/", false, "" },
        PolicyCase { "", false, "" }));

TEST (ServerEndpoints, DefaultsAreHttpsAndOneNamedClientCode)
{
    auto e = ServerEndpoints::defaults();

    EXPECT_TRUE (e.isValid());
    // All four addresses must be https, even though the policy would also accept http on loopback.
    for (auto& url : { e.productVersionBase, e.softwareUpdateBase, e.manualUrl, e.helpCentreUrl })
        EXPECT_TRUE (url.startsWith ("https://")) << url;

    EXPECT_EQ (e.clientCode, juce::String (ServerEndpoints::defaultClientCode));
    // The file name is appended after a "/", so the base is expected to have no trailing slash.
    EXPECT_EQ (e.getProductVersionListUrl(), e.productVersionBase + "/ProductVersionInfo.xml");
    // The default client code becomes the c query parameter of the feed address.
    EXPECT_EQ (e.getSoftwareUpdateFeedUrl(),
               e.softwareUpdateBase + "/softwareupdate/api/v1_0_0_0/products/index.ashx?c="
                   + ServerEndpoints::defaultClientCode);

    // The manual is the address the translation table holds as a key.
    EXPECT_TRUE (e.manualUrl.endsWith ("_E.pdf"));
}

TEST (ServerEndpoints, ValidityFollowsThePolicyAndKeepsTheHelpPagesHttps)
{
    auto e = ServerEndpoints::defaults();
    // Both server bases may be plain http on loopback and the set stays valid.
    e.productVersionBase = "http://127.0.0.1:8000";
    e.softwareUpdateBase = "http://[::1]:8000";
    EXPECT_TRUE (e.isValid());

    // Each captureless lambda breaks one field. The unary + turns each into a function pointer, so
    // the braced list has a single element type. The manual case shows that the help pages must be
    // https even on loopback, and an empty client code is also invalid.
    for (auto change : { +[] (ServerEndpoints& x) { x.productVersionBase = "http://updates.vesk.example"; },
                         +[] (ServerEndpoints& x) { x.softwareUpdateBase = "file:///tmp"; },
                         +[] (ServerEndpoints& x) { x.clientCode = {}; },
                         +[] (ServerEndpoints& x) { x.manualUrl = "http://127.0.0.1/manual_E.pdf"; },
                         +[] (ServerEndpoints& x) { x.helpCentreUrl = "javascript:alert(1)"; } })
    {
        // A fresh default set for each change, so each case breaks exactly one field.
        auto bad = ServerEndpoints::defaults();
        change (bad);
        EXPECT_FALSE (bad.isValid());
    }
}

struct OverrideCase
{
    const char* value;  // null: the variable is not set
    const char* expectedBase;  // null: the defaults stay
};

class ServerBaseOverride : public ::testing::TestWithParam<OverrideCase> {};

TEST_P (ServerBaseOverride, ReplacesBothServerBasesOnlyWithinThePolicy)
{
    auto& c = GetParam();
    // Sets serverBaseVariable to c.value for this test; a null value stands for the variable not
    // being set.
    ScopedEnvironmentVariable variable (ServerEndpoints::serverBaseVariable, c.value);

    // The defaults are built separately so that fields the override must not touch can be compared
    // against them.
    auto e = ServerEndpoints::fromEnvironment();
    auto defaults = ServerEndpoints::defaults();

    // An absent or refused override leaves the whole set equal to the defaults, never
    // half-changed.
    if (c.expectedBase == nullptr)
    {
        EXPECT_EQ (e, defaults);
        return;
    }

    EXPECT_EQ (e.productVersionBase, juce::String (c.expectedBase));
    EXPECT_EQ (e.softwareUpdateBase, juce::String (c.expectedBase));
    // The help pages and the client code never follow the override.
    EXPECT_EQ (e.manualUrl, defaults.manualUrl);
    EXPECT_EQ (e.helpCentreUrl, defaults.helpCentreUrl);
    EXPECT_EQ (e.clientCode, defaults.clientCode);
    // Whatever the override produced must itself pass the policy.
    EXPECT_TRUE (e.isValid());
}

// Accepted overrides are https anywhere or http on loopback, with at most a trailing "/". A path,
// a query, a non-loopback http host, another scheme or a missing scheme keeps the defaults, and ""
// counts as unset.
INSTANTIATE_TEST_SUITE_P (
    Values, ServerBaseOverride,
    ::testing::Values (
        OverrideCase { nullptr, nullptr },
        OverrideCase { "", nullptr },
        OverrideCase { "http://127.0.0.1:8080", "http://127.0.0.1:8080" },
        OverrideCase { "http://127.0.0.1:8080/", "http://127.0.0.1:8080" },
        OverrideCase { "http://localhost:1", "http://localhost:1" },
        OverrideCase { "http://[::1]:80", "http://[::1]:80" },
        OverrideCase { "https://mirror.vesk.example", "https://mirror.vesk.example" },
        OverrideCase { "http://mirror.vesk.example", nullptr },
        OverrideCase { "http://127.0.0.1:8080/extra", nullptr },
        OverrideCase { "http://127.0.0.1:8080?c=x", nullptr },
        OverrideCase { "file:///tmp/feed", nullptr },
        OverrideCase { "127.0.0.1:8080", nullptr }));
}
