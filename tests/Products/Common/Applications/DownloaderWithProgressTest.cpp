// Archive downloads from the local update server: the result of every
// server behaviour, the buffer's bytes, the popup while a download runs,
// Cancel and the owner's stop, the failure box, and a downloader that goes
// while its thread runs.

#include "Products/Common/Applications/Source/DownloaderWithProgress.h"

#include "Products/Common/Applications/Source/CommonLookAndFeel.h"

#include "AlertTestSupport.h"
#include "AppTestSupport.h"
#include "UpdateServerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Lumerant::Common;
using UpdateServer::ArchiveOptions;
using UpdateServer::Delivery;
using UpdateServer::LocalUpdateServer;

namespace
{
// Builds the expected archive content of the given length from the server's per-index byte, so the
// served bytes and the downloaded bytes can be compared byte for byte. A size of 0 gives an empty
// string.
std::string archiveBytes (size_t size)
{
    std::string bytes (size, '\0');

    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char) LocalUpdateServer::generatedByte (i);

    return bytes;
}

// Copies the block's bytes into a std::string, so they can be compared with archiveBytes output.
std::string toStd (const juce::MemoryBlock& block)
{
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// Slow delivery sends chunk bytes every intervalMs. With the defaults, 200000 bytes take 196
// chunks of 1024, about 9.8 s, which leaves time to act mid-download.
ArchiveOptions slow (size_t chunk = 1024, int intervalMs = 50)
{
    ArchiveOptions o;
    o.delivery = Delivery::Slow;
    o.slowChunkBytes = chunk;
    o.slowInterval = std::chrono::milliseconds (intervalMs);
    return o;
}

// Counts its completions; may be deleted from a test while it downloads.
class RecordingDownloader : public DownloaderWithProgress
{
public:
    // The optional counter lives outside the downloader, so it can still be read after a test has
    // destroyed the downloader.
    explicit RecordingDownloader (int* completionsOut = nullptr) : completionsSeen (completionsOut) {}

    // Copies the buffer at the moment of completion, so later downloads cannot change what the
    // test compares.
    void downloadComplete() override
    {
        ++completions;
        bytesAtCompletion = toStd (getDownloadBuffer());

        if (completionsSeen != nullptr)
            ++*completionsSeen;
    }

    int completions = 0;
    std::string bytesAtCompletion;
    // Null unless a test passed a counter. It is only incremented when set.
    int* completionsSeen;
};

class DownloaderTest : public GuiAppTest
{
protected:
    // The server runs for the whole test. The owner's 800 x 519 size is the one the popup layout
    // is checked against.
    DownloaderTest()
    {
        server.start();
        owner.setSize (800, 519);
    }

    // The downloader goes first, so its thread and popup are gone before queued messages are run
    // and the server stops.
    ~DownloaderTest() override
    {
        downloader.reset();
        drainMessages();
        server.stop();
    }

    juce::String urlOf (const std::string& name) { return toJuce (server.archiveUrl (name)); }

    // The worker's download itself, on this thread: the result text and the bytes.
    std::pair<juce::String, std::string> downloadHere (const juce::String& url)
    {
        // This downloader is never started. It only provides the buffer the worker fills.
        RecordingDownloader d;
        DownloaderWithProgress::DownloaderThread worker (d, url);
        // Runs the request on the test's own thread. An empty result means success, and anything
        // else is the failure text.
        auto result = worker.downloadToMemory();
        return { result, toStd (d.getDownloadBuffer()) };
    }

    void waitUntilIdle()
    {
        // The thread pointer returns to null once the download has ended. The wait allows up to
        // 20000 ms.
        EXPECT_TRUE (pumpUntil ([this] { return downloader->getThread() == nullptr; }, 20000));
    }

    LocalUpdateServer server;
    juce::Component owner;
    std::unique_ptr<RecordingDownloader> downloader = std::make_unique<RecordingDownloader>();
};

struct BehaviourCase
{
    const char* name;
    ArchiveOptions options;
    size_t size;
    bool succeeds;
    bool keepsBytes;  // the body's bytes are in the buffer (else it stays empty)
};

TEST_F (DownloaderTest, ResultPerServerBehaviour)
{
    // The server answers 406 unless octet streams are accepted, and in the second variant it does
    // so again after one redirect.
    auto refused = with (Delivery::ContentLength);
    refused.requireOctetStreamAccept = true;
    auto refusedAfterRedirect = with (Delivery::ContentLength, 1);
    refusedAfterRedirect.requireOctetStreamAccept = true;
    auto hugeLength = with (Delivery::ShortBody);
    // 1 << 44 is 17,592,186,044,416 bytes, the "16 TiB" of the case name.
    hugeLength.missingBytes = std::uint64_t (1) << 44;  // far above what is reserved ahead

    // Each case gives the served archive's options and size, whether the downloader reports
    // success, and whether the buffer ends up with the served bytes. Chunked and short bodies keep
    // their bytes but still fail. Two redirects and error statuses leave the buffer empty.
    const std::vector<BehaviourCase> cases {
        { "length present", with (Delivery::ContentLength), 70000, true, true },
        { "length 0", with (Delivery::ContentLength), 0, true, true },
        { "exactly one read", with (Delivery::ContentLength), 8192, true, true },
        { "no length (chunked), even when whole", with (Delivery::Chunked), 20000, false, true },
        { "a length longer than the body, then closed", with (Delivery::ShortBody), 20000, false, true },
        { "a length of 16 TiB announced: nothing reserved, no crash", hugeLength, 20000, false, true },
        { "slow", slow (4096, 5), 20000, true, true },
        { "one redirect", with (Delivery::ContentLength, 1), 20000, true, true },
        { "two redirects", with (Delivery::ContentLength, 2), 20000, false, false },
        { "404", with (Delivery::ErrorStatus, 0, 404), 0, false, false },
        { "500 carrying the archive's bytes", with (Delivery::ErrorStatus, 0, 500), 20000, false, false },
        { "406 unless octet streams are accepted (they are)", refused, 20000, true, true },
        { "406 rule on the redirected hop too", refusedAfterRedirect, 20000, true, true },
    };

    for (auto& c : cases)
    {
        const auto bytes = archiveBytes (c.size);
        // Each case registers "u.zip" again with its own bytes and options.
        server.addArchive ("u.zip", bytes, c.options);
        const auto url = urlOf ("u.zip");

        auto [result, got] = downloadHere (url);

        // Success is the empty String. A failure names the exact URL asked for.
        EXPECT_EQ (result, c.succeeds ? juce::String() : "Failed to download from: " + url) << c.name;

        if (c.keepsBytes)
            EXPECT_TRUE (got == bytes) << c.name << ": " << got.size() << " bytes of " << bytes.size();
        else
            EXPECT_TRUE (got.empty()) << c.name << ": nothing is read from an answer other than 200";
    }

    // Checked over every request of all cases, including redirected hops: each one asked for an
    // octet stream.
    for (auto& request : server.log().all())
        EXPECT_EQ (request.header ("Accept"), "application/octet-stream") << request.target;
}

TEST_F (DownloaderTest, OnlyHttpsOrALoopbackTestServerIsContacted)
{
    // Plain http to a remote host, ftp, a file URL, https with a user name and an empty URL are
    // all refused before any request.
    for (auto* url : { "http://downloads.vesk.example/u.zip", "ftp://127.0.0.1/u.zip", "file:///etc/hostname",
                       "https://user@downloads.vesk.example/u.zip", "" })
        EXPECT_EQ (downloadHere (url).first, "Failed to download from: " + juce::String (url)) << url;

    // None of the refused URLs reached the local server.
    EXPECT_EQ (server.log().size(), 0u);
}

TEST_F (DownloaderTest, ASuccessfulDownloadHandsItsBytesOverAndClosesThePopup)
{
    const auto bytes = archiveBytes (300000);
    // 300000 bytes in 16384-byte chunks every 10 ms is 19 chunks, about 190 ms, long enough to see
    // progress mid-way.
    server.addArchive ("u.zip", bytes, slow (16384, 10));

    downloader->startDownload (&owner, "ulvek 1.10", urlOf ("u.zip"));
    auto* popup = downloader->getPopup();
    ASSERT_NE (popup, nullptr);

    EXPECT_EQ (popup->getParentComponent(), &owner);
    EXPECT_TRUE (popup->isCurrentlyModal());
    // The popup covers the whole owner.
    EXPECT_EQ (popup->getBounds(), owner.getLocalBounds());
    EXPECT_EQ (popup->getName(), "OverlayDialog");
    EXPECT_EQ (popup->getNameLabel().getName(), "ulvek 1.10");
    EXPECT_EQ (popup->getNameLabel().getText(), "ulvek 1.10");
    EXPECT_EQ (popup->getStatusLabel().getName(), "Downloading...");
    EXPECT_EQ (popup->getProgressBar().getName(), "Progress Bar");
    EXPECT_EQ (popup->getCancelButton().getButtonText(), "Cancel");
    EXPECT_FALSE (popup->getCancelButton().getWantsKeyboardFocus());
    EXPECT_TRUE (downloader->isDownloading());

    // Mid-way the label counts the bytes and the bar moves.
    EXPECT_TRUE (pumpUntil ([&] { return popup->getStatusLabel().getText().startsWith ("Downloading... ")
                                         && popup->getProgressBar().getProgress() > 0.0; }));

    waitUntilIdle();
    EXPECT_EQ (downloader->completions, 1);
    EXPECT_TRUE (downloader->bytesAtCompletion == bytes);
    EXPECT_EQ (downloader->getPopup(), popup);  // kept until the next start
    EXPECT_EQ (popup->getParentComponent(), nullptr);
    EXPECT_FALSE (popup->isCurrentlyModal());
    // The bar ends at exactly 1.0.
    EXPECT_DOUBLE_EQ (popup->getProgressBar().getProgress(), 1.0);
    // The status text changes through the message queue, so it is checked only after the queue has
    // been drained.
    drainMessages();
    // The final text shows the full size in the form juce::File::descriptionOfSizeInBytes gives.
    EXPECT_EQ (popup->getStatusLabel().getText(),
               "Downloading... " + juce::File::descriptionOfSizeInBytes ((juce::int64) bytes.size()));
}

TEST_F (DownloaderTest, AFinishedArchiveIsSharedWithoutACopyAndLaterDownloadsLeaveItWhole)
{
    const auto first = archiveBytes (200000);
    std::string second (150000, 'x');
    server.addArchive ("first.zip", first);
    server.addArchive ("second.zip", second);

    downloader->startDownload (&owner, "ulvek 1.10", urlOf ("first.zip"));
    waitUntilIdle();
    ASSERT_EQ (downloader->completions, 1);

    // The holder gets the very block the download filled.
    const auto shared = downloader->shareDownloadBuffer();
    ASSERT_NE (shared, nullptr);
    // The same data pointer shows the holder got the downloader's own block, not a copy.
    EXPECT_EQ (shared->getData(), downloader->getDownloadBuffer().getData());
    EXPECT_TRUE (toStd (*shared) == first);

    // A new download fills a new block; the shared one keeps its bytes.
    downloader->startDownload (&owner, "ulvek 1.9", urlOf ("second.zip"));
    waitUntilIdle();
    ASSERT_EQ (downloader->completions, 2);
    EXPECT_TRUE (downloader->bytesAtCompletion == second);
    // A new pointer shows that the second download filled another block rather than the shared
    // one.
    EXPECT_NE (downloader->shareDownloadBuffer(), shared);
    EXPECT_TRUE (toStd (*shared) == first);

    // So does the downloader's end.
    downloader.reset();
    EXPECT_TRUE (toStd (*shared) == first);
}

TEST_F (DownloaderTest, PopupLayout)
{
    // 100 bytes at 10 bytes per 200 ms is 10 chunks, about 2 s, which keeps the popup up while its
    // layout is read.
    server.addArchive ("u.zip", archiveBytes (100), slow (10, 200));
    downloader->startDownload (&owner, "ulvek 1.10", urlOf ("u.zip"));
    auto* popup = downloader->getPopup();

    // The 410 x 195 box centred in 800 x 519: x 195, y 162.
    EXPECT_EQ (popup->getBox(), juce::Rectangle<int> (195, 162, 410, 195));
    EXPECT_EQ (popup->getTitleLabel(), nullptr);
    // Inside the box at x 195: the name and status labels start 16 px in (211) and are 378 = 410 −
    // 32 wide. The bar starts 36 px in (231) and is 338 = 410 − 72 wide. The 80 px button is
    // centred at 195 + (410 − 80) / 2 = 360.
    EXPECT_EQ (popup->getNameLabel().getBounds(), juce::Rectangle<int> (211, 188, 378, 24));
    EXPECT_EQ (popup->getStatusLabel().getBounds(), juce::Rectangle<int> (211, 232, 378, 20));
    EXPECT_EQ (popup->getProgressBar().getBounds(), juce::Rectangle<int> (231, 272, 338, 8));
    EXPECT_EQ (popup->getCancelButton().getBounds(), juce::Rectangle<int> (360, 310, 80, 22));
    // The popup ignores Escape and clicks outside it, so it can only end through Cancel or the
    // downloader.
    EXPECT_FALSE (popup->closesOnEscape);
    EXPECT_FALSE (popup->closesOnClick);

    // Stopped here so the slow download does not outlive the test.
    downloader->stopDownload();
    waitUntilIdle();
}

TEST_F (DownloaderTest, CancelShowsNoBoxAndTheNextDownloadStartsEmpty)
{
    // Skipped without a display, because the test checks that no alert box appears.
    SKIP_WITHOUT_DISPLAY();

    const auto bytes = archiveBytes (200000);
    server.addArchive ("slow.zip", bytes, slow (1024, 50));
    server.addArchive ("u.zip", archiveBytes (1000));

    downloader->startDownload (&owner, "ulvek 1.10", urlOf ("slow.zip"));
    auto* popup = downloader->getPopup();
    // Cancel is pressed only once bytes have been counted, so a partial buffer exists.
    ASSERT_TRUE (pumpUntil ([&] { return popup->getStatusLabel().getText().startsWith ("Downloading... "); }));

    popup->getCancelButton().triggerClick();
    waitUntilIdle();

    EXPECT_EQ (downloader->completions, 0);
    // No alert appears within 300 ms, because a cancel is not reported as a failure.
    EXPECT_FALSE (takeAlert (300).has_value());
    EXPECT_FALSE (popup->isCurrentlyModal());
    // The partial bytes stay until the next start.
    const auto partial = toStd (downloader->getDownloadBuffer());
    EXPECT_GT (partial.size(), 0u);
    EXPECT_LT (partial.size(), bytes.size());
    // The partial bytes are the exact prefix of the archive.
    EXPECT_EQ (bytes.compare (0, partial.size(), partial), 0);

    downloader->startDownload (&owner, "ulvek 1.9", urlOf ("u.zip"));
    // The buffer is emptied as soon as the next download starts, before any byte arrives.
    EXPECT_EQ (downloader->getDownloadBuffer().getSize(), 0u);
    EXPECT_NE (downloader->getPopup(), nullptr);
    waitUntilIdle();
    EXPECT_EQ (downloader->completions, 1);
    EXPECT_TRUE (downloader->bytesAtCompletion == archiveBytes (1000));
}

TEST_F (DownloaderTest, TheOwnersStopDuringTheConnectEndsSilently)
{
    SKIP_WITHOUT_DISPLAY();

    // The request's own time-outs (the connect's, a stalled transfer's) end
    // it no sooner than connectionTimeoutMs after it began, and end it the
    // same silent way once the stop was asked for: so only the time shows
    // that the stop ended it.
    SilentServer silent;
    // The time is taken before the start, so that the limit below covers the whole request.
    const auto started = std::chrono::steady_clock::now();
    downloader->startDownload (&owner, "ulvek 1.10", silent.url ("/archives/u.zip"));
    ASSERT_TRUE (silent.waitForConnection()) << "the download never reached the server";

    downloader->stopDownload();
    waitUntilIdle();
    const auto ended = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - started);

    // Finishing under connectionTimeoutMs is the only sign that the stop, rather than a time-out,
    // ended the request.
    EXPECT_LT (ended.count(), DownloaderWithProgress::connectionTimeoutMs)
        << "the download ran on until its own time-out ended it (ms)";
    EXPECT_EQ (downloader->completions, 0);
    EXPECT_FALSE (takeAlert (300).has_value());
}

TEST_F (DownloaderTest, AFailureShowsTheDownloadFailedBox)
{
    SKIP_WITHOUT_DISPLAY();

    // A chunked answer has no length, and ResultPerServerBehaviour shows that such an answer
    // fails.
    server.addArchive ("u.zip", archiveBytes (1000), with (Delivery::Chunked));
    downloader->startDownload (&owner, "ulvek 1.10", urlOf ("u.zip"));
    waitUntilIdle();

    auto box = takeAlert();
    ASSERT_TRUE (box.has_value());
    EXPECT_EQ (box->title, "Download Failed");
    // The box carries the same failure text that the worker returns.
    EXPECT_EQ (box->message, "Failed to download from: " + urlOf ("u.zip"));
    EXPECT_EQ (box->icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (downloader->completions, 0);
}

TEST_F (DownloaderTest, ADownloaderDeletedWhileItsThreadRunsHearsNothingMore)
{
    // 100000 bytes at 1024 every 50 ms take about 4.9 s, so the thread is still running when the
    // downloader is destroyed.
    server.addArchive ("slow.zip", archiveBytes (100000), slow (1024, 50));
    int completions = 0;
    auto doomed = std::make_unique<RecordingDownloader> (&completions);

    doomed->startDownload (&owner, "ulvek 1.10", urlOf ("slow.zip"));
    ASSERT_TRUE (server.log().waitFor ("/archives/slow.zip", 1, std::chrono::milliseconds (eventTimeoutMs)));

    // Bytes have come in (the thread sets the bar's value itself) while the
    // message loop stood still, so the labels' new texts wait in the queue.
    auto& bar = doomed->getPopup()->getProgressBar();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (eventTimeoutMs);
    // Sleeps without running the message loop, so that the label updates stay queued. Only the
    // bar, which the thread sets itself, shows that bytes arrived.
    while (bar.getProgress() <= 0.0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    ASSERT_GT (bar.getProgress(), 0.0) << "no bytes arrived";

    doomed.reset();
    // The popup has left the owner by the time the destructor returns.
    EXPECT_FALSE (owner.getNumChildComponents() > 0);
    drainMessages();
    // Even after the queued messages run, no completion reaches the destroyed downloader.
    EXPECT_EQ (completions, 0);
}

TEST_F (DownloaderTest, ACompletedDownloadStillInTheQueueIsDroppedOnDeletion)
{
    server.addArchive ("u.zip", archiveBytes (1000));
    int completions = 0;
    auto doomed = std::make_unique<RecordingDownloader> (&completions);

    doomed->startDownload (&owner, "ulvek 1.10", urlOf ("u.zip"));
    // The thread has posted its completion, which has not run yet.
    EXPECT_TRUE (doomed->getThread()->waitForThreadToExit (20000));
    doomed.reset();
    drainMessages();
    EXPECT_EQ (completions, 0);
}
}
