/*
 * Fetches the version list on its own thread. run reads the text over HTTP, parses it as XML and
 * hands the root to parseVersionInfo, which rebuilds the product table under the mutex.
 * getVersionsForProduct reads that table under the same mutex. The atomic state and the completion
 * callback report the outcome once, after the table is filled.
 */
#include "Products/Common/Applications/Source/ProductVersionInfo.h"

#include "Products/Common/Applications/Source/HttpRequest.h"

namespace Lumerant::Common
{
namespace
{
// Greater version text first; equal texts keep the document's order.
struct DescendingVersionText
{
    static int compareElements (const ProductVersionInfo::VersionEntry& a, const ProductVersionInfo::VersionEntry& b)
    {
        // Comparing b with a reverses the text order, so addSorted keeps the greatest version
        // first.
        return b.version.compare (a.version);
    }
};

bool isPublic (const juce::XmlElement& e)
{
    // An entry without the attribute is public. Otherwise the first non-space character decides:
    // "yes" or " True" pass, while "0", "no" or an empty value do not.
    if (! e.hasAttribute ("public"))
        return true;

    auto value = e.getStringAttribute ("public").trimStart();
    return value.isNotEmpty() && juce::String ("1tTyY").containsChar (value[0]);
}

// Every piece between commas, empty ones included.
juce::StringArray splitAtCommas (const juce::String& text)
{
    juce::StringArray pieces;
    int start = 0;

    // For example, "A,,B" gives "A", "" and "B", and text without a comma gives itself as the only
    // piece.
    for (;;)
    {
        auto comma = text.indexOfChar (start, ',');

        if (comma < 0)
        {
            pieces.add (text.substring (start));
            return pieces;
        }

        pieces.add (text.substring (start, comma));
        start = comma + 1;
    }
}
}

ProductVersionInfo::ProductVersionInfo (const juce::String& url, const juce::String& root, const juce::String& entry)
    : juce::Thread ("VersionInfoDownloader"),
      listUrl (url),
      rootTag (root),
      entryTag (entry)
{
}

ProductVersionInfo::~ProductVersionInfo()
{
    // The owner has stopped the thread; this only guards against an owner
    // that forgot, since the table and callback go next.
    stopThread (3000);

    std::lock_guard<std::mutex> guard (lock);
    versions.clear();
    completionCallback = nullptr;
}

void ProductVersionInfo::setCompletionCallback (CompletionCallback callback)
{
    completionCallback = std::move (callback);
}

void ProductVersionInfo::run()
{
    juce::String text;
    HttpRequest::Options options;
    options.timeoutMs = timeoutMs;
    options.maxRedirects = 5;

    // A failed read (no connection, an error status, a cut transfer) is the
    // empty text, which parses as nothing.
    if (! HttpRequest::readText (listUrl, options, this, text))
        text = {};

    bool result = false;

    // A stop request between reading and parsing skips the parse, leaves the table untouched and
    // ends as failed.
    if (auto root = juce::XmlDocument::parse (text); root != nullptr && ! threadShouldExit())
        result = parseVersionInfo (*root);

    // The state is stored before the callback runs, so the callback can already read the outcome.
    state = result ? loaded : failed;

    if (completionCallback)
        completionCallback (result);
}

bool ProductVersionInfo::parseVersionInfo (const juce::XmlElement& root)
{
    std::lock_guard<std::mutex> guard (lock);
    // The table is cleared first, so a wrong root or a document with no usable entries leaves
    // nothing from an earlier parse.
    versions.clear();

    if (root.getTagName() != rootTag)
        return false;

    for (auto* e : root.getChildWithTagNameIterator (entryTag))
    {
        auto products = e->getStringAttribute ("product");
        VersionEntry read { {}, e->getStringAttribute ("version"), e->getStringAttribute ("architecture"),
                            e->getStringAttribute ("url"), e->getStringAttribute ("releaseNotesUrl"),
                            e->getStringAttribute ("incompatibleProducts") };

        // releaseNotesUrl and incompatibleProducts may be empty; the other four fields must not
        // be.
        if (! isPublic (*e) || products.isEmpty() || read.version.isEmpty() || read.architecture.isEmpty()
            || read.url.isEmpty())
            continue;

        // A product of "A, B" files one copy under "A" and one under "B", each with its own
        // trimmed product name.
        for (auto& piece : splitAtCommas (products))
        {
            auto entry = read;
            entry.product = piece.trim();
            DescendingVersionText order;
            versions[entry.product].addSorted (order, entry);
        }
    }

    return ! versions.empty();
}

juce::Array<ProductVersionInfo::VersionEntry> ProductVersionInfo::getVersionsForProduct (const juce::String& deviceName) const
{
    std::lock_guard<std::mutex> guard (lock);

    // The map runs in ascending key order, so with keys "AB" and "ABC" a device named "ABC-1" gets
    // the list for "AB". The list is returned by copy, so the caller reads it without the lock.
    for (auto& [product, list] : versions)
        if (deviceName.startsWith (product))
            return list;

    return {};
}
}
