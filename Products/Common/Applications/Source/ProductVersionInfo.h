#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace Lumerant::Common
{
/**
 * The list of published system versions, fetched once from the product-
 * version server on the thread "VersionInfoDownloader": the usable entries of
 * each product, in descending order of their version text, and the answer to
 * which versions exist for a connected instrument.
 *
 * The order is the text order of the versions, not a numeric one ("1.9"
 * before "1.10"); a device gets the list of the first product name, in
 * ascending order, that its name starts with.
 */
class ProductVersionInfo : public juce::Thread
{
public:
    /** One published version. */
    struct VersionEntry
    {
        juce::String product, version, architecture, url, releaseNotesUrl, incompatibleProducts;

        bool operator== (const VersionEntry& other) const
        {
            return product == other.product && version == other.version && architecture == other.architecture
                && url == other.url && releaseNotesUrl == other.releaseNotesUrl
                && incompatibleProducts == other.incompatibleProducts;
        }
    };

    enum State
    {
        loading = 0,
        failed = 1,
        loaded = 2
    };

    /** Called on the worker thread when the fetch ends, with true when at
        least one product got an entry; it must only hand over to the
        message thread. */
    using CompletionCallback = std::function<void (bool)>;

    ProductVersionInfo (const juce::String& listUrl, const juce::String& rootTag, const juce::String& entryTag);

    /** The owner stops the thread before deleting. */
    ~ProductVersionInfo() override;

    /** Set before the thread starts. */
    void setCompletionCallback (CompletionCallback callback);

    void run() override;

    /** Fills the table from a parsed document (under the lock); true when it
        then holds at least one product. */
    bool parseVersionInfo (const juce::XmlElement& root);

    /** A copy of the list of the first product name (ascending) that the
        device name starts with; empty when none does. */
    juce::Array<VersionEntry> getVersionsForProduct (const juce::String& deviceName) const;

    /** loading, failed or loaded. */
    int getState() const noexcept { return state.load(); }

    const juce::String& getListUrl() const noexcept { return listUrl; }

    /** Connect time-out and the longest stall of the list's transfer. */
    static constexpr int timeoutMs = 10000;

private:
    std::atomic<int> state { loading };
    CompletionCallback completionCallback;
    const juce::String listUrl, rootTag, entryTag;

    std::map<juce::String, juce::Array<VersionEntry>> versions;
    mutable std::mutex lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductVersionInfo)
};
}
