#include "Products/Common/Applications/Source/VersionChecker.h"

#include "Products/Common/Applications/Source/ApplicationContext.h"

namespace Lumerant::Common
{
VersionChecker::VersionChecker (ApplicationContext& c, bool report, const juce::String& skip, Callback cb)
    : juce::Thread ("VersionChecker"),
      context (c),
      reportResult (report),
      versionToSkip (skip),
      callback (std::move (cb))
{
}

VersionChecker::~VersionChecker()
{
    stopThread (3000);
}

void VersionChecker::run()
{
    // The feed is read and compared here once the check is built; until then
    // a check ends at once and reports nothing.
    juce::ignoreUnused (context);
}

void VersionChecker::handleMessage (const juce::Message&)
{
}
}
