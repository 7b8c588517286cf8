/*
 * Runs the install page's state machine, its worker runs and its buttons. Any thread calls
 * setPendingState or a worker report under stateLock and triggers the asynchronous update.
 * handleAsyncUpdate on the message thread then applies the pending state in updateState, starts a
 * queued run and refreshes Cancel. Each run launched by launchRun takes a fresh run number, and
 * the reports and the start-request pair drop calls whose number is no longer currentRun. A run
 * queued while the previous thread is still ending waits for that run's own async update.
 */
#include "Products/Common/Applications/Source/UpdaterInstallComponentBase.h"

#include "Products/Common/Applications/Source/ApplicationContext.h"
#include "Products/Common/Applications/Source/CommonLookAndFeel.h"
#include "Products/Common/Applications/Source/UpdaterHeaderComponent.h"

#include "client/Client.h"

namespace Lumerant::Common
{
//==============================================================================
UpdaterInstallComponentBase::UpdaterThread::UpdaterThread (UpdaterInstallComponentBase& p, const juce::String& name)
    : juce::Thread (name),
      page (p)
{
}

// Cancels the run and waits with no time limit, so the thread has ended before the worker's
// members go. requestCancel first also wakes a pause in progress.
UpdaterInstallComponentBase::UpdaterThread::~UpdaterThread()
{
    requestCancel();
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

// Turns true for the page's cancel as well as for a request for the thread to exit.
bool UpdaterInstallComponentBase::UpdaterThread::shouldStop() const
{
    return isCancelled() || threadShouldExit();
}

// Returns at once when a stop is already requested. Otherwise requestCancel's notify ends the wait
// early.
void UpdaterInstallComponentBase::UpdaterThread::pause (int milliseconds)
{
    if (milliseconds > 0 && ! shouldStop())
        wait (milliseconds);
}

// The flag is set before notify, so the woken thread sees it when it checks shouldStop.
void UpdaterInstallComponentBase::UpdaterThread::requestCancel()
{
    cancelled = true;
    notify();
}

// runFinished is set only after runJob returns. This lets launchQueuedRunIfFree tell a returned
// run from one still working while the thread is alive.
void UpdaterInstallComponentBase::UpdaterThread::run()
{
    runJob();
    runFinished = true;
    // The page starts a queued run once this one has ended.
    page.triggerAsyncUpdate();
}

//==============================================================================
UpdaterInstallComponentBase::UpdaterInstallComponentBase (const juce::String& name, ApplicationContext& c,
                                                          UpdaterHeaderComponent& h)
    : juce::Component (name),
      context (c),
      header (h),
      messageLabel (std::make_unique<AsyncLabel> ("Message", TRANS ("Please wait"))),
      startButton (std::make_unique<juce::TextButton> (TRANS ("Start"))),
      cancelButton (std::make_unique<juce::TextButton> (TRANS ("Cancel"))),
      progressBar (std::make_unique<ProgressBarComponent> ("Progress Bar"))
{
    messageLabel->setFont (CommonLookAndFeel::getUIFont (20.0f));
    messageLabel->setJustificationType (juce::Justification::centred);

    startButton->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2e7cd5));
    startButton->setColour (juce::TextButton::textColourOffId, juce::Colour (0xccffffff));
    startButton->setColour (juce::TextButton::textColourOnId, juce::Colour (0xccffffff));
    startButton->setWantsKeyboardFocus (true);

    // Cancel neither wants nor grabs keyboard focus, so focus stays with Start, which the ready
    // state focuses.
    cancelButton->setWantsKeyboardFocus (false);
    cancelButton->setMouseClickGrabsKeyboardFocus (false);

    addAndMakeVisible (*messageLabel);
    addAndMakeVisible (*startButton);
    addAndMakeVisible (*cancelButton);
    // addChildComponent leaves the bar hidden; the validating and transferring states show it.
    addChildComponent (*progressBar);

    startButton->addListener (this);
    cancelButton->addListener (this);
}

// The worker is stopped before anything else, so no run touches the labels, bar or archive as they
// go. cancelPendingUpdate then drops any update the worker triggered. When a subclass has already
// called stopWorker, the thread has ended and the call returns at once.
UpdaterInstallComponentBase::~UpdaterInstallComponentBase()
{
    stopWorker();
    cancelPendingUpdate();
    worker.reset();
    progressBar.reset();
    startButton.reset();
    cancelButton.reset();
    messageLabel.reset();
    completion = nullptr;
}

void UpdaterInstallComponentBase::setWorker (std::unique_ptr<UpdaterThread> newWorker)
{
    // Replacing a worker destroys the old one, whose destructor cancels its run and waits for it.
    worker = std::move (newWorker);
}

void UpdaterInstallComponentBase::stopWorker()
{
    if (worker == nullptr)
        return;

    // Every call the worker may be in is bounded by its deadline, and it looks
    // at the flag before each call and block, so this wait ends.
    worker->requestCancel();
    worker->signalThreadShouldExit();
    worker->waitForThreadToExit (-1);
    // Clearing the queue keeps a later update from starting a run after the stop.
    runQueued = false;
}

void UpdaterInstallComponentBase::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1c1c1c));
}

void UpdaterInstallComponentBase::resized()
{
    // The column leaves 150 pixels on each side. A page 600 wide gives x 150 and width 300; a page
    // narrower than 300 gives width 0.
    auto column = getLocalBounds().withX (150).withWidth (juce::jmax (0, getWidth() - 300));
    // take never removes more than is left, so on a short page the lower rows get zero height
    // instead of a negative one.
    auto take = [&column] (int h) { return column.removeFromTop (juce::jmin (h, column.getHeight())); };

    // From the top: a 40 gap, 20 for the message, a 48 gap, 8 for the bar, a 60 gap and a 25
    // button row, 201 pixels in all.
    take (40);
    messageLabel->setBounds (take (20));
    take (48);
    progressBar->setBounds (take (8));
    take (60);
    // The button row is at most 230 wide and centred in the column.
    layoutButtons (take (25).withSizeKeepingCentre (juce::jmin (230, column.getWidth()), 25));
}

// A single visible button is centred at 100 wide. With neither visible, nothing moves, and hidden
// buttons keep their old bounds.
void UpdaterInstallComponentBase::layoutButtons (juce::Rectangle<int> area)
{
    const int x = area.getX(), y = area.getY(), w = area.getWidth();
    const bool startShown = startButton->isVisible(), cancelShown = cancelButton->isVisible();

    // With both shown, Start sits at the right edge and Cancel at the left, each up to 100 wide.
    // In a 230 row Start spans x+130..x+230 and Cancel x..x+100, leaving 30 between them.
    if (startShown && cancelShown)
    {
        const int startWidth = juce::jmin (w, 100);
        startButton->setBounds (x + w - startWidth, y, startWidth, 25);
        cancelButton->setBounds (x, y, juce::jmin (w - startWidth, 100), 25);
    }
    else if (startShown || cancelShown)
    {
        (startShown ? startButton : cancelButton)->setBounds (x + (w - 100) / 2, y, 100, 25);
    }
}

//==============================================================================
void UpdaterInstallComponentBase::startInstall (const void* bytes, std::size_t size)
{
    // Copies the bytes into a shared block the page owns, then takes the shared-archive path.
    startInstall (std::make_shared<const juce::MemoryBlock> (bytes, size));
}

void UpdaterInstallComponentBase::startInstall (Archive newArchive)
{
    archive = std::move (newArchive);
    // Resetting validatedArchive sends every new archive through validation. Validation starts
    // only when the asynchronous update applies the request.
    validatedArchive.reset();
    setPendingState (validating);
}

void UpdaterInstallComponentBase::cancel()
{
    // Only flags the running worker; it neither waits for the run nor changes the state.
    if (worker != nullptr)
        worker->requestCancel();
}

void UpdaterInstallComponentBase::abandonRun()
{
    const juce::ScopedLock lock (stateLock);
    // Raising currentRun makes every later report, start request or queued job of the present run
    // fail the run-number check.
    ++currentRun;
    runQueued = false;
}

bool UpdaterInstallComponentBase::isWaitingForReboot() const
{
    const juce::ScopedLock lock (stateLock);
    // Also true while installing is requested but not yet applied, so Cancel refuses in the gap
    // between reportSuccess and the update.
    return state == installing || (pendingChanged && pendingState == installing) || startInFlight;
}

int UpdaterInstallComponentBase::getState() const
{
    const juce::ScopedLock lock (stateLock);
    return state;
}

int UpdaterInstallComponentBase::getPendingState() const
{
    const juce::ScopedLock lock (stateLock);
    return pendingState;
}

void UpdaterInstallComponentBase::setPendingState (int newState)
{
    {
        // State and flag change together under the lock. Several requests before one update
        // collapse to the last one.
        const juce::ScopedLock lock (stateLock);
        pendingState = newState;
        pendingChanged = true;
    }
    triggerAsyncUpdate();
}

void UpdaterInstallComponentBase::reportFailure (std::uint64_t runId, const juce::String& text)
{
    {
        const juce::ScopedLock lock (stateLock);
        // A stale run is ignored entirely, its text included.
        if (runId != currentRun)
            return;
        // An already failed page is not asked to fail again, but the newer text is still shown.
        if (state != failed)
        {
            pendingState = failed;
            pendingChanged = true;
        }
    }
    messageLabel->setTextAsync (text);
    triggerAsyncUpdate();
}

void UpdaterInstallComponentBase::reportSuccess (std::uint64_t runId, Step step)
{
    {
        const juce::ScopedLock lock (stateLock);
        if (runId != currentRun)
            return;

        // A successful validate leads to validated and a successful install to installing. A
        // repeat report for a state already applied is dropped.
        const int next = step == Step::validate ? validated : installing;
        if (state == next)
            return;

        pendingState = next;
        pendingChanged = true;
    }
    triggerAsyncUpdate();
}

bool UpdaterInstallComponentBase::beginStartRequest (std::uint64_t runId)
{
    {
        const juce::ScopedLock lock (stateLock);
        // Refused when the run is stale or the worker is stopping, so a cancel that has landed
        // keeps the start request from going out.
        if (runId != currentRun || (worker != nullptr && worker->shouldStop()))
            return false;
        startInFlight = true;
    }
    // Cancel goes: the instrument may be updating from now on.
    triggerAsyncUpdate();
    return true;
}

void UpdaterInstallComponentBase::endStartRequest (std::uint64_t runId)
{
    {
        const juce::ScopedLock lock (stateLock);
        if (runId != currentRun)
            return;
        // Clearing the flag brings Cancel back through refreshCancelButton if the page is still
        // transferring.
        startInFlight = false;
    }
    triggerAsyncUpdate();
}

//==============================================================================
void UpdaterInstallComponentBase::handleAsyncUpdate()
{
    bool changed;
    {
        const juce::ScopedLock lock (stateLock);
        // The flag is read under the lock, but updateState runs outside it, so no UI call holds
        // stateLock.
        changed = pendingChanged;
    }

    if (changed)
        updateState();

    // Runs on every update, including the one a worker triggers when its run returns, which is
    // when a queued run can start.
    launchQueuedRunIfFree();
    refreshCancelButton();
}

void UpdaterInstallComponentBase::refreshCancelButton()
{
    bool inFlight;
    int current;
    {
        const juce::ScopedLock lock (stateLock);
        inFlight = startInFlight;
        current = state;
    }

    // Acts only while transferring, and only when the visibility disagrees with startInFlight.
    // Cancel is hidden during a start request and shown again after it.
    if (current == transferring && cancelButton->isVisible() == inFlight)
    {
        cancelButton->setVisible (! inFlight);
        resized();
    }
}

void UpdaterInstallComponentBase::updateState()
{
    int newState;
    {
        const juce::ScopedLock lock (stateLock);
        state = pendingState;
        pendingChanged = false;
        newState = state;
        // Leaving transferring clears startInFlight, so a request from one run cannot keep Cancel
        // hidden in later states.
        if (newState != transferring)
            startInFlight = false;
    }

    switch (newState)
    {
        case validating:
            context.markOperationStarted();
            messageLabel->setJustificationType (juce::Justification::centred);
            messageLabel->setText (TRANS ("Validating files..."), juce::dontSendNotification);
            cancelButton->setButtonText (TRANS ("Cancel"));
            progressBar->setVisible (true);
            messageLabel->setVisible (true);
            // With no worker set, launchRun does nothing, but the page still shows the validating
            // texts.
            launchRun (Step::validate);
            startButton->setVisible (false);
            cancelButton->setVisible (true);
            break;

        case validated:
            // Records the archive that passed, so Start from ready later goes straight to
            // transferring while that archive is still current.
            validatedArchive = archive;
            validationApplied();
            break;

        case ready:
            context.markOperationFinished();
            messageLabel->setText (TRANS ("Press Start to begin install."), juce::dontSendNotification);
            startButton->setButtonText (TRANS ("Start"));
            progressBar->setProgress (0.0);
            progressBar->setVisible (false);
            startButton->setVisible (true);
            cancelButton->setVisible (true);
            // Focus is taken only when Start is actually on screen.
            if (startButton->isShowing())
                startButton->grabKeyboardFocus();
            break;

        case transferring:
            messageLabel->setText (TRANS ("Transferring files..."), juce::dontSendNotification);
            progressBar->setVisible (true);
            startButton->setVisible (false);
            // Cancel keeps its visibility here; refreshCancelButton hides it while a start request
            // is in flight.
            launchRun (Step::install);
            break;

        case installing:
            // From here on the instrument may be updating, so Cancel goes; only the failed state
            // shows it again.
            cancelButton->setVisible (false);
            break;

        case failed:
            context.markOperationFinished();
            cancelButton->setVisible (true);
            startButton->setVisible (false);
            break;

        case finished:
            context.markOperationFinished();
            break;

        default:
            break;
    }

    // The layout is redone after every state, since button visibility may have changed and
    // layoutButtons places only visible buttons.
    resized();
}

void UpdaterInstallComponentBase::launchRun (Step step)
{
    if (worker == nullptr)
        return;

    // The job is built on the message thread from the page's archive, device name and client. A
    // missing client leaves the architecture empty.
    Job job;
    job.archive = archive;
    job.step = step;
    job.deviceName = deviceName;
    job.client = context.getClient();

    if (job.client != nullptr)
        job.systemArchitecture = juce::String::fromUTF8 (job.client->getSystemArchitecture().c_str());

    {
        const juce::ScopedLock lock (stateLock);
        // A fresh number makes all earlier runs stale. For example, run 3, still ending after a
        // cancel, reports with 3 while currentRun is 4, and is dropped.
        job.runId = ++currentRun;
    }

    // Only one job waits; a second launch before the first one starts replaces it.
    queuedJob = std::move (job);
    runQueued = true;

    // A run still ending (after a cancel) is told to hurry; the new one starts
    // when it has gone.
    if (worker->isThreadRunning())
        worker->requestCancel();

    launchQueuedRunIfFree();
}

void UpdaterInstallComponentBase::launchQueuedRunIfFree()
{
    if (! runQueued || worker == nullptr)
        return;

    // While the thread is alive, the queued job waits.
    if (worker->isThreadRunning())
    {
        // A thread still inside runJob is left alone; the update its run triggers on returning
        // calls this again.
        if (! worker->hasFinishedRun())
            return;

        // The run has returned; the thread is only a moment from its end.
        worker->waitForThreadToExit (1000);

        // If the thread is still alive after the one-second wait, the job stays queued.
        if (worker->isThreadRunning())
            return;
    }

    {
        const juce::ScopedLock lock (stateLock);
        // A job whose run was abandoned or superseded after it was queued is discarded instead of
        // run.
        if (queuedJob.runId != currentRun)
        {
            runQueued = false;
            return;
        }
    }

    runQueued = false;
    // The job and the worker's flags are written only here, while no thread runs, before
    // startThread.
    worker->runJobData = std::move (queuedJob);
    queuedJob = {};
    worker->cancelled = false;
    worker->runFinished = false;
    worker->startThread();
}

void UpdaterInstallComponentBase::buttonClicked (juce::Button* button)
{
    if (button == startButton.get())
    {
        int next = -1;
        const int current = getState();

        // Start from validated or finished goes to ready. From ready it goes to transferring when
        // the current archive passed validation, otherwise back to validating. In any other state
        // it does nothing.
        if (current == validated || current == finished)
            next = ready;
        else if (current == ready)
            next = isArchiveValidated() ? transferring : validating;

        if (next >= 0)
            setPendingState (next);
    }
    else if (button == cancelButton.get())
    {
        // The instrument may already be updating: the page stays and waits.
        if (isWaitingForReboot())
            return;

        // The finished state is read before cancel and handed to the completion, so Done after a
        // finished install reports true.
        const bool wasFinished = getState() == finished;
        cancel();

        // With no completion set, Cancel only flags the worker.
        if (completion)
            completion (wasFinished);
    }
}
}
