#pragma once

#include "Products/Common/Applications/Source/AsyncLabel.h"
#include "Products/Common/Applications/Source/ProgressBarComponent.h"

#include "client/ProgressUpdater.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace Lumerant
{
class Client;
}

namespace Lumerant::Common
{
class ApplicationContext;
class UpdaterHeaderComponent;

/**
 * The generic install page: a message line, Start and Cancel, a progress bar,
 * a worker thread, and a small state machine. Any thread may ask for a new
 * state (the pending state); the page's asynchronous update applies it on the
 * message thread, and only there do texts and buttons change.
 *
 * The page keeps its own reference to the archive, and every worker run is
 * tied to a run number: a result of a run that was cancelled or replaced by a
 * newer archive is dropped, and a new run waits until the previous one has
 * ended. The page's teardown cancels the worker and waits for it, so nothing
 * the worker reads goes while it runs.
 */
class UpdaterInstallComponentBase : public juce::Component,
                                    public juce::Button::Listener,
                                    public juce::AsyncUpdater
{
public:
    enum State
    {
        validating = 0,
        validated = 1,
        ready = 2,
        transferring = 3,
        installing = 4,
        failed = 5,
        finished = 6
    };

    enum class Step
    {
        validate,
        install
    };

    using Archive = std::shared_ptr<const juce::MemoryBlock>;

    /** What one worker run works on, handed over when the run starts. */
    struct Job
    {
        Archive archive;
        Step step = Step::validate;
        std::uint64_t runId = 0;
        juce::String deviceName;
        juce::String systemArchitecture;
        Client* client = nullptr;
    };

    /** The worker "UpdaterThread": runs one step per start and reports through
        the page's run-checked entry points. */
    class UpdaterThread : public juce::Thread,
                          public ProgressUpdater
    {
    public:
        UpdaterThread (UpdaterInstallComponentBase& page, const juce::String& name);
        ~UpdaterThread() override;

        virtual juce::String validateUpdate (juce::ZipFile& archive) = 0;
        virtual juce::String installUpdate (juce::ZipFile& archive) = 0;

        /** A cancel, or the thread being asked to end. */
        bool shouldStop() const;

        /** Waits up to milliseconds; a cancel or an exit request cuts it short. */
        void pause (int milliseconds);

        /** Sets the cancel flag and wakes a pause. */
        void requestCancel();

        const Job& getJob() const noexcept { return runJobData; }

        /** Whether the last run has returned (the thread may still be ending). */
        bool hasFinishedRun() const noexcept { return runFinished.load(); }

    protected:
        UpdaterInstallComponentBase& page;

        /** The worker's body; the subclass runs the job's step in it. */
        virtual void runJob() = 0;

    private:
        friend class UpdaterInstallComponentBase;
        void run() override;

        Job runJobData; // written only while the thread is not running
        std::atomic<bool> runFinished { true };
    };

    UpdaterInstallComponentBase (const juce::String& name, ApplicationContext& context,
                                 UpdaterHeaderComponent& header);
    ~UpdaterInstallComponentBase() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Starts with a new archive; the page keeps its own copy of the bytes. */
    void startInstall (const void* bytes, std::size_t size);
    /** Starts with a new archive shared with the caller. */
    virtual void startInstall (Archive archive);
    virtual void cancel();
    virtual void updateState();

    void handleAsyncUpdate() override;
    void buttonClicked (juce::Button*) override;

    /** Called when the user leaves the page with Cancel or Done; true when the
        page was in the finished state. */
    void setCompletion (std::function<void (bool)> callback) { completion = std::move (callback); }

    /** True while the instrument's updater has been asked to start, or runs:
        from the moment the start request goes out until the page finishes,
        fails or is left. */
    bool isWaitingForReboot() const;

    int getState() const;
    int getPendingState() const;

    /** Asks for a new state from any thread; the asynchronous update applies it. */
    void setPendingState (int newState);

    /** From the worker: a failure text of run runId (ignored when the run is
        no longer the page's). */
    void reportFailure (std::uint64_t runId, const juce::String& text);
    /** From the worker: the step of run runId succeeded. */
    void reportSuccess (std::uint64_t runId, Step step);
    /** From the worker, right before the start request: false when the run is
        no longer wanted, and then nothing may be started. */
    bool beginStartRequest (std::uint64_t runId);
    /** From the worker, after the start request, whatever its outcome. */
    void endStartRequest (std::uint64_t runId);

    AsyncLabel& getMessageLabel() noexcept { return *messageLabel; }
    juce::TextButton& getStartButton() noexcept { return *startButton; }
    juce::TextButton& getCancelButton() noexcept { return *cancelButton; }
    ProgressBarComponent& getProgressBar() noexcept { return *progressBar; }
    UpdaterHeaderComponent& getHeader() noexcept { return header; }
    const juce::String& getVersionToInstall() const noexcept { return versionToInstall; }

    /** Places the visible buttons in one 25-pixel row of the given area. */
    void layoutButtons (juce::Rectangle<int> area);

protected:
    /** The subclass sets its worker once, in its constructor. */
    void setWorker (std::unique_ptr<UpdaterThread> newWorker);
    UpdaterThread* getWorker() noexcept { return worker.get(); }

    /** Cancels the worker and waits until it has ended. Each subclass calls
        it first thing in its destructor, before anything the worker reaches
        goes; later calls do nothing. */
    void stopWorker();

    /** Whether the archive shown is the one the last successful validation
        checked. */
    bool isArchiveValidated() const noexcept { return validatedArchive != nullptr && validatedArchive == archive; }

    /** Called on the message thread when a validation result is applied. */
    virtual void validationApplied() {}

    std::function<void (bool)> completion;
    ApplicationContext& context;
    UpdaterHeaderComponent& header;
    std::unique_ptr<AsyncLabel> messageLabel;
    std::unique_ptr<juce::TextButton> startButton;
    std::unique_ptr<juce::TextButton> cancelButton;
    std::unique_ptr<ProgressBarComponent> progressBar;

    Archive archive;
    juce::String deviceName;
    juce::String versionToInstall;

    /** Drops the results of the current run (message thread). */
    void abandonRun();

private:
    std::unique_ptr<UpdaterThread> worker;

    mutable juce::CriticalSection stateLock;
    int state = ready;
    int pendingState = ready;
    bool pendingChanged = false;
    std::uint64_t currentRun = 0;
    bool startInFlight = false;

    // Message thread only.
    Archive validatedArchive;
    bool runQueued = false;
    Job queuedJob;

    void launchRun (Step step);
    void launchQueuedRunIfFree();
    void refreshCancelButton();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdaterInstallComponentBase)
};
}
