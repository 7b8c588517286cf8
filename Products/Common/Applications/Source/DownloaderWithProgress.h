#pragma once

#include "Products/Common/Applications/Source/AsyncLabel.h"
#include "Products/Common/Applications/Source/OverlayDialogComponent.h"
#include "Products/Common/Applications/Source/ProgressBarComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

namespace Lumerant::Common
{
/**
 * Downloads one file into memory on the thread "Downloader" while a modal
 * popup over a given component shows its name, the bytes received, a
 * progress bar and Cancel. The outcome comes back on the message thread: the
 * derived class gets the bytes (downloadComplete), a cancellation passes
 * silently, any other failure shows a "Download Failed" box.
 *
 * Archives are fetched with "Accept: application/octet-stream", over https
 * only (plain http on a loopback host for local test servers), following at
 * most one redirect, which must not leave https. A download is complete only
 * when the bytes received equal the announced length; one without a length
 * fails. The whole archive is held in memory: the buffer is sized once from
 * the announced length when that is sane, and grows otherwise.
 */
class DownloaderWithProgress
{
public:
    /** The worker: downloads into its downloader's buffer, then posts the
        result to the message thread. */
    class DownloaderThread : public juce::Thread
    {
    public:
        DownloaderThread (DownloaderWithProgress& owner, const juce::String& url);

        /** Asks the download to stop and waits for it, without a limit (the
            transfer is cancelled at once, so the wait is short). */
        ~DownloaderThread() override;

        void run() override;

        /** The download itself: an empty text on success, else the reason. */
        juce::String downloadToMemory();

        const juce::String& getUrl() const noexcept { return url; }

    private:
        friend class DownloaderWithProgress;

        DownloaderWithProgress& owner;
        const juce::String url;
        juce::MemoryBlock& buffer;
        AsyncLabel* statusLabel;
        ProgressBarComponent* progressBar;
        juce::WeakReference<DownloaderWithProgress> weakOwner;
        std::uint64_t generation = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloaderThread)
    };

    /** The modal popup of one download. Escape and clicks outside its box do
        not close it. */
    class DownloadProgressPopup : public OverlayDialogComponent
    {
    public:
        DownloadProgressPopup (DownloaderWithProgress& owner, const juce::String& displayName);
        ~DownloadProgressPopup() override;

        void resized() override;

        /** Cancel's action: asks the running download to stop. */
        void cancelDownload();

        juce::Label& getNameLabel() noexcept                  { return *nameLabel; }
        AsyncLabel& getStatusLabel() noexcept                 { return *statusLabel; }
        ProgressBarComponent& getProgressBar() noexcept       { return *progressBar; }
        juce::TextButton& getCancelButton() noexcept          { return *cancelButton; }

        static constexpr int boxWidth = 410;
        static constexpr int boxHeight = 195;

    private:
        std::unique_ptr<juce::Label> nameLabel;
        std::unique_ptr<AsyncLabel> statusLabel;
        std::unique_ptr<ProgressBarComponent> progressBar;
        std::unique_ptr<juce::TextButton> cancelButton;
        DownloaderWithProgress& owner;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadProgressPopup)
    };

    DownloaderWithProgress();

    /** Drops pending completions, stops and awaits the thread, then frees the
        buffer and the popup. */
    virtual ~DownloaderWithProgress();

    /** Called on the message thread after a successful download; the bytes
        are in the buffer. */
    virtual void downloadComplete() {}

    /** Message thread: empties the buffer, shows a new popup over owner (its
        whole area) and starts the download of url. */
    void startDownload (juce::Component* owner, const juce::String& displayName, const juce::String& url);

    /** Message thread: the end of the download with its result text. */
    void downloadThreadFinished (const juce::String& result);

    /** Asks a running download to stop; it ends silently, as a cancellation. */
    void stopDownload();

    /** Stops the running download and waits for it, at most timeoutMs. */
    bool stopDownloadThread (int timeoutMs);

    bool isDownloading() const;

    const juce::MemoryBlock& getDownloadBuffer() const noexcept { return *buffer; }

    /** The downloaded bytes, shared without a copy once no download runs: a
        later download or load replaces the buffer with a new block and never
        changes this one, so a holder keeps exactly these bytes. */
    std::shared_ptr<const juce::MemoryBlock> shareDownloadBuffer() const noexcept;
    DownloadProgressPopup* getPopup() noexcept             { return popup.get(); }
    DownloaderThread* getThread() noexcept                 { return thread.get(); }

    static constexpr int connectionTimeoutMs = 5000;
    static constexpr int maxRedirects = 1;
    /** Reads start at minReadSize bytes and grow while data comes faster
        than it is asked for (JUCE's HTTP stream moves its whole internal
        buffer on every read, so small reads cost dearly on a fast link), and
        shrink again when a read waits long, so a slow link still shows
        progress several times a second. */
    static constexpr int minReadSize = 8192;
    static constexpr int maxReadSize = 1 << 20;

    /** An announced length above this is not reserved in advance: the buffer
        then grows with the bytes that really arrive. */
    static constexpr std::uint64_t maxReservedBytes = std::uint64_t (4) << 30;

protected:
    /** Replaces the buffer with a new, empty one and returns it; a download
        still running is stopped first and its outcome dropped. */
    juce::MemoryBlock& resetDownloadBuffer();

private:
    void threadFinished (std::uint64_t generation, const juce::String& result);

    std::unique_ptr<DownloaderThread> thread;
    std::unique_ptr<DownloadProgressPopup> popup;
    // Shared, so that handing a finished archive on costs no copy of it.
    std::shared_ptr<juce::MemoryBlock> buffer;
    std::uint64_t generation = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (DownloaderWithProgress)
    JUCE_DECLARE_NON_COPYABLE (DownloaderWithProgress)
};
}
