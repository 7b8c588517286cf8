/*
 * Downloads one URL into a shared memory block on a worker thread while a popup shows progress,
 * and hands the outcome back on the message thread. startDownload replaces the buffer and builds
 * the popup before it builds the thread, because the thread takes references to both in its
 * constructor. The thread reads in adaptively sized chunks into a block that is either reserved
 * from the announced length or grown as data arrives. It then posts its result together with the
 * generation it started under, and threadFinished drops any result whose generation is stale. The
 * weak reference is cleared first in the destructor, so a late post never reaches a deleted
 * downloader.
 */
#include "Products/Common/Applications/Source/DownloaderWithProgress.h"

#include "Products/Common/Applications/Source/CommonLookAndFeel.h"
#include "Products/Common/Applications/Source/HttpRequest.h"

#include <new>

#if JUCE_LINUX
 #include <sys/mman.h>
 #include <unistd.h>
#endif

namespace Lumerant::Common
{
// A large archive is written once, page by page; large pages save most of the
// page faults, which otherwise cost as much as the transfer itself.
static void adviseLargePages (void* data, size_t size)
{
   #if JUCE_LINUX && defined (MADV_HUGEPAGE)
    // madvise needs a page-aligned start, so the range is shrunk inward to whole pages: with
    // 4096-byte pages, data at 0x1010 and size 10000, begin rounds up to 0x2000 and end down to
    // 0x3000, so one page is advised.
    const auto page = (std::uintptr_t) ::sysconf (_SC_PAGESIZE);
    const auto begin = ((std::uintptr_t) data + page - 1) & ~(page - 1);
    const auto end = ((std::uintptr_t) data + size) & ~(page - 1);

    // A block smaller than one aligned page leaves nothing to advise.
    if (end > begin)
        ::madvise ((void*) begin, end - begin, MADV_HUGEPAGE);
   #else
    juce::ignoreUnused (data, size);
   #endif
}

//==============================================================================
DownloaderWithProgress::DownloaderThread::DownloaderThread (DownloaderWithProgress& o, const juce::String& u)
    : juce::Thread ("Downloader"),
      owner (o),
      url (u),
      buffer (*o.buffer),
      statusLabel (o.popup != nullptr ? &o.popup->getStatusLabel() : nullptr),
      progressBar (o.popup != nullptr ? &o.popup->getProgressBar() : nullptr),
      weakOwner (&o),
      generation (o.generation)
{
}

// stopThread (-1) raises the exit flag and waits with no time limit, so destroying the thread
// object blocks until run returns; each reset of the owner's thread therefore waits for the
// download loop to see the flag.
DownloaderWithProgress::DownloaderThread::~DownloaderThread()
{
    stopThread (-1);
}

void DownloaderWithProgress::DownloaderThread::run()
{
    // The bar is reset before any byte arrives; without a popup both pointers are null and every
    // update is skipped.
    if (progressBar != nullptr)
        progressBar->setProgress (0.0);

    auto result = downloadToMemory();

    // The result is posted because the downloader, popup and alert belong to the message thread;
    // the weak reference turns a post that outlives the downloader into a no-op, and the
    // generation lets a newer download discard it.
    juce::MessageManager::callAsync ([weak = weakOwner, result, g = generation]
    {
        if (auto* downloader = weak.get())
            downloader->threadFinished (g, result);
    });
}

juce::String DownloaderWithProgress::DownloaderThread::downloadToMemory()
{
    // downloadThreadFinished recognises a cancellation by comparing the result with the same TRANS
    // ("Canceled") text, so both sides must keep using the same key.
    const auto downloading = TRANS ("Downloading...");
    const auto canceled = TRANS ("Canceled");
    const auto failed = TRANS ("Failed to download from") + ": " + url;

    if (statusLabel != nullptr)
        statusLabel->setTextAsync (downloading);

    HttpRequest::Options options;
    options.extraHeaders = "Accept: application/octet-stream";
    options.timeoutMs = connectionTimeoutMs;
    options.maxRedirects = maxRedirects;
    HttpRequest request (url, options, this);

    // count is the number of bytes written into buffer, and capacity is the room the buffer
    // currently holds; reads never go past capacity.
    std::uint64_t count = 0;
    std::uint64_t capacity = 0;

    // The block is sized ahead and trimmed to what arrived at the end, also
    // after a failure or a cancellation.
    auto finish = [&] (const juce::String& result)
    {
        if (buffer.getSize() != count)
            buffer.setSize ((size_t) count);

        return result;
    };

    // A failed open counts as a cancellation when a stop was asked for, so pressing Cancel while
    // connecting shows no failure box.
    if (! request.open())
        return finish (threadShouldExit() || request.wasCancelled() ? canceled : failed);

    const auto total = request.getTotalLength();
    // Only a known length up to maxReservedBytes is allocated in one go; an unknown (negative) or
    // larger length leaves reserved false, and the buffer then grows instead.
    const bool reserved = total >= 0 && (std::uint64_t) total <= maxReservedBytes;
    int readSize = minReadSize;

    try
    {
        // A zero length skips the allocation: capacity stays 0, count equals it on the first pass,
        // and the download ends at once as a success without reading.
        if (reserved && total > 0)
        {
            buffer.setSize ((size_t) total);
            capacity = (std::uint64_t) total;
            adviseLargePages (buffer.getData(), (size_t) total);
        }

        for (;;)
        {
            if (threadShouldExit())
                return finish (canceled);

            if (count == capacity)
            {
                // The announced length has arrived whole.
                if (reserved)
                    return finish (count == (std::uint64_t) total ? juce::String() : failed);

                // No or an outsized length: grow by half again, so the copies stay few.
                capacity = juce::jmax (capacity + capacity / 2, count + (std::uint64_t) maxReadSize);
                // Growth trace without a length: capacity 0 becomes 1 MiB (count plus
                // maxReadSize), then 2 MiB, 3 MiB and 4.5 MiB, so each step leaves room for at
                // least one full read.
                buffer.setSize ((size_t) capacity);
            }

            // The request never asks for more than the room left, so a read cannot write past the
            // block's end; the value fits an int because it is at most readSize.
            const auto wanted = (int) juce::jmin ((std::uint64_t) readSize, capacity - count);
            const auto started = juce::Time::getMillisecondCounterHiRes();
            // The bytes are written straight into the block at count, with no intermediate copy.
            auto n = request.read (static_cast<char*> (buffer.getData()) + count, wanted);

            if (n > 0)
            {
                count += (std::uint64_t) n;

                if (statusLabel != nullptr)
                    statusLabel->setTextAsync (downloading + " " + juce::File::descriptionOfSizeInBytes ((juce::int64) count));

                if (progressBar != nullptr && total > 0)
                    progressBar->setProgress ((double) (float) ((double) count / (double) total));

                // Read size adapts: a full read in under 2 ms doubles it (8192 reaches maxReadSize
                // after seven doublings), a read taking over 50 ms halves it, and anything in
                // between leaves it unchanged.
                const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;

                if (n == wanted && elapsed < 2.0)
                    readSize = juce::jmin (maxReadSize, readSize * 2);
                else if (elapsed > 50.0)
                    readSize = juce::jmax (minReadSize, readSize / 2);

                continue;
            }

            // A read that returns nothing ends the loop; a stop request or a cancelled request
            // turns this into a silent cancellation rather than a failure.
            if (threadShouldExit() || request.wasCancelled())
                return finish (canceled);

            // Otherwise the stream ended early or had no length: success needs a known length met
            // exactly, so a download without a length fails here even with bytes in hand.
            return finish (total >= 0 && count == (std::uint64_t) total ? juce::String() : failed);
        }
    }
    catch (const std::bad_alloc&)
    {
        // The archive does not fit in memory: a failed download, never a crash.
        count = juce::jmin (count, (std::uint64_t) buffer.getSize());
        // With count clamped to the block's real size, the trim in finish can only shrink the
        // block after an allocation has failed.
        return finish (failed);
    }
}

//==============================================================================
DownloaderWithProgress::DownloadProgressPopup::DownloadProgressPopup (DownloaderWithProgress& o, const juce::String& displayName)
    : OverlayDialogComponent ({}, CommonLookAndFeel::getUIFont (15.0f), juce::Justification::centredLeft),
      nameLabel (std::make_unique<juce::Label> (displayName, displayName)),
      statusLabel (std::make_unique<AsyncLabel> ("Downloading...", TRANS ("Downloading..."))),
      progressBar (std::make_unique<ProgressBarComponent> ("Progress Bar")),
      cancelButton (std::make_unique<juce::TextButton> (TRANS ("Cancel"))),
      owner (o)
{
    // The box keeps the fixed dialog size, and resized lays the children out inside it.
    box.setSize (boxWidth, boxHeight);

    nameLabel->setFont (CommonLookAndFeel::getUIFont (20.0f));
    nameLabel->setJustificationType (juce::Justification::centred);
    addAndMakeVisible (*nameLabel);

    statusLabel->setFont (CommonLookAndFeel::substituteUIFont (statusLabel->getFont()));
    statusLabel->setJustificationType (juce::Justification::centred);
    addAndMakeVisible (*statusLabel);

    addAndMakeVisible (*progressBar);

    cancelButton->setWantsKeyboardFocus (false);
    cancelButton->onClick = [this] { cancelDownload(); };
    addAndMakeVisible (*cancelButton);
}

DownloaderWithProgress::DownloadProgressPopup::~DownloadProgressPopup() = default;

void DownloaderWithProgress::DownloadProgressPopup::cancelDownload()
{
    // This only raises the exit flag; the popup closes when the posted cancellation reaches
    // downloadThreadFinished.
    owner.stopDownload();
}

void DownloaderWithProgress::DownloadProgressPopup::resized()
{
    OverlayDialogComponent::resized();

    const int contentX = box.getX() + 16;
    const int contentWidth = juce::jmax (0, box.getWidth() - 32);
    const int bottom = box.getY() + 16 + juce::jmax (0, box.getHeight() - 32);
    // With the 195-pixel box, bottom is the box top plus 179, and the children stack at offsets 26
    // (name, 24 high), 70 (status, 20), 110 (bar, 8) and 148 (button), which leaves 31 pixels, so
    // the button stays put.
    int y = box.getY() + 16 + 10;

    // Each child is clipped to the room left above bottom and is never given a negative height.
    auto heightAt = [&] (int top, int wanted) { return juce::jlimit (0, wanted, bottom - top); };

    nameLabel->setBounds (contentX, y, contentWidth, heightAt (y, 24));
    y += 24 + 20;
    statusLabel->setBounds (contentX, y, contentWidth, heightAt (y, 20));
    y += 20 + 20;
    progressBar->setBounds (contentX + 20, y, juce::jmax (0, contentWidth - 40), heightAt (y, 8));
    y += 8 + 30;

    // When fewer than 22 pixels remain, the button moves up by half the shortfall: with 18 pixels
    // left it is 4 short and rises by 2.
    if (const int left = bottom - y; left < 22)
        y -= (22 - left) / 2;

    // The 80-pixel button is centred in the content width.
    cancelButton->setBounds (contentX + (contentWidth - 80) / 2, y, 80, 22);
}

//==============================================================================
DownloaderWithProgress::DownloaderWithProgress()
    : buffer (std::make_shared<juce::MemoryBlock>())
{
}

DownloaderWithProgress::~DownloaderWithProgress()
{
    // Clearing the weak references first makes any completion already posted find null and do
    // nothing, even while the thread is being joined below.
    masterReference.clear();
    // The thread is joined before the buffer goes, since it writes into the block through a
    // reference.
    thread.reset();
    buffer.reset();

    if (popup != nullptr)
        OverlayDialogComponent::dismissOverlay (popup.get(), 0);

    popup.reset();
}

void DownloaderWithProgress::startDownload (juce::Component* owner, const juce::String& displayName, const juce::String& url)
{
    // A download still running would write into the buffer replaced below.
    if (thread != nullptr)
        thread.reset();

    // The bump makes threadFinished ignore a completion of the replaced download, even one already
    // posted.
    ++generation;
    // A new block is made instead of clearing the old one, so an archive handed out through
    // shareDownloadBuffer keeps its bytes.
    buffer = std::make_shared<juce::MemoryBlock>();

    if (popup != nullptr)
        OverlayDialogComponent::dismissOverlay (popup.get(), 0);

    // The popup must exist before the thread is built, since the thread takes its label and bar
    // pointers in its constructor.
    popup = std::make_unique<DownloadProgressPopup> (*this, displayName);

    // Without an owner component the popup is created but never shown, and the thread still
    // updates its label and bar.
    if (owner != nullptr)
    {
        popup->setBounds (0, 0, owner->getWidth(), owner->getHeight());
        OverlayDialogComponent::showOverlay (popup.get(), owner, nullptr);
    }

    // Built after the buffer swap, because its constructor binds a reference to the current block.
    thread = std::make_unique<DownloaderThread> (*this, url);
    thread->startThread();
}

void DownloaderWithProgress::threadFinished (std::uint64_t finishedGeneration, const juce::String& result)
{
    // A completion of a download that a newer one has replaced.
    if (finishedGeneration != generation)
        return;

    downloadThreadFinished (result);
}

void DownloaderWithProgress::downloadThreadFinished (const juce::String& result)
{
    // run has posted this result as its last step, so resetting only waits for run to return.
    thread.reset();

    if (popup != nullptr)
        OverlayDialogComponent::dismissOverlay (popup.get(), 0);

    // An empty result is downloadToMemory's success marker.
    if (result.isEmpty())
    {
        downloadComplete();
        return;
    }

    // A cancellation closes the popup without any message.
    if (result == TRANS ("Canceled"))
        return;

    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("Download Failed"), result,
                                            {}, nullptr);
}

juce::MemoryBlock& DownloaderWithProgress::resetDownloadBuffer()
{
    // A download still running writes into the buffer; it ends first, and
    // its completion is dropped.
    if (thread != nullptr)
    {
        // Resetting waits for the thread to stop, and the generation bump makes threadFinished
        // ignore any completion it posted before exiting.
        thread.reset();
        ++generation;

        if (popup != nullptr)
            OverlayDialogComponent::dismissOverlay (popup.get(), 0);
    }

    buffer = std::make_shared<juce::MemoryBlock>();
    return *buffer;
}

std::shared_ptr<const juce::MemoryBlock> DownloaderWithProgress::shareDownloadBuffer() const noexcept
{
    // A running download still writes into the block.
    jassert (thread == nullptr);
    return buffer;
}

void DownloaderWithProgress::stopDownload()
{
    // This only raises the exit flag; the loop checks it between reads, and the completion then
    // arrives as a cancellation.
    if (thread != nullptr)
        thread->signalThreadShouldExit();
}

bool DownloaderWithProgress::stopDownloadThread (int timeoutMs)
{
    // True when no thread exists or when it stopped within the timeout; the thread object stays
    // until its completion is handled or the next reset.
    return thread == nullptr || thread->stopThread (timeoutMs);
}

bool DownloaderWithProgress::isDownloading() const
{
    // A thread whose run has returned but whose completion is not yet handled counts as not
    // downloading.
    return thread != nullptr && thread->isThreadRunning();
}
}
