/*
 * Runs a system update on a worker thread in two steps on one zip archive held in memory.
 * Validation reads .versioninfo.xml and install.info, checks entry names, sizes and MD5 checksums,
 * and publishes its result under a mutex only when every check passes. Installation accepts only
 * that same archive, copies the entries validation listed into the instrument's updater folder
 * block by block, and asks the instrument to start updating. The page then shows progress while
 * the instrument reboots, ends the wait on reconnection or a timer, and compares the version then
 * running with the one the archive named.
 */
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/InstallUpdateComponent.h"

#include "Products/Common/Applications/Source/ApplicationContext.h"
#include "Products/Common/Applications/Source/UpdaterHeaderComponent.h"

#include "client/Client.h"
#include "client/MD5.h"
#include "client/RemoteFileSystem.h"

#include <Poco/Path.h>

#include <limits>
#include <map>

namespace Lumerant::Common
{
namespace
{
// The folder the instrument's updater starts from, as the file system names it.
const char* const updaterFolder = RemoteFileSystem::updaterFolder;
const char* const versionInfoName = ".versioninfo.xml";
const char* const installInfoName = "install.info";

// Translates first and substitutes after, so the placeholder must survive in the translated text.
juce::String withFileName (const char* text, const char* fileName)
{
    return juce::translate (text).replace ("$filename", fileName);
}

// For example ("Missing file", "a.bin") gives the translation of "Missing file" followed by ":
// a.bin".
juce::String withDetail (const char* text, const juce::String& detail)
{
    return juce::translate (text) + ": " + detail;
}

// Control characters are shown as "?" so a hostile name cannot garble the page.
juce::String printable (const juce::String& name)
{
    juce::String out;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        out << (*p < 0x20 || *p == 0x7f ? juce::juce_wchar ('?') : *p);
    return out;
}
}

//==============================================================================
InstallUpdateComponent::SystemUpdateThread::SystemUpdateThread (InstallUpdateComponent& p)
    : UpdaterThread (p, "UpdaterThread"),
      installPage (p)
{
}

// Cancels any transfer, asks the thread to end and waits with no time limit, since a running job
// uses the page this thread refers to.
InstallUpdateComponent::SystemUpdateThread::~SystemUpdateThread()
{
    requestCancel();
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

const UpdaterInstallComponentBase::Job& InstallUpdateComponent::SystemUpdateThread::currentJob() const
{
    // Direct use puts a job held by this thread in place of the one the page hands out; code below
    // also skips header updates and page notifications when directJob is set.
    return directJob != nullptr ? *directJob : getJob();
}

void InstallUpdateComponent::SystemUpdateThread::setJobForDirectUse (const Job& newJob)
{
    // The job is copied into this object, so directJob never points at a caller's temporary.
    ownJob = newJob;
    directJob = &ownJob;
}

InstallUpdateComponent::SystemUpdateThread::Validation InstallUpdateComponent::SystemUpdateThread::getValidation() const
{
    // validation is written on the worker thread and read from another one, so both sides lock; a
    // copy is returned so the caller holds no lock.
    const std::lock_guard<std::mutex> lock (validationMutex);
    return validation;
}

void InstallUpdateComponent::SystemUpdateThread::progress (float fraction)
{
    installPage.getProgressBar().setProgress (fraction);
}

void InstallUpdateComponent::SystemUpdateThread::runJob()
{
    const auto& thisJob = getJob();

    if (thisJob.archive == nullptr)
        return;

    // Reads the archive straight from the job's bytes; the zip reader is built anew for each run.
    juce::MemoryInputStream input (thisJob.archive->getData(), thisJob.archive->getSize(), false);
    juce::ZipFile archive (input);
    reset();

    if (thisJob.step == Step::install)
    {
        const auto error = installUpdate (archive);

        if (error.isNotEmpty())
            page.reportFailure (thisJob.runId, error);

        // Reached after success and after failure, so the start request is closed either way.
        page.endStartRequest (thisJob.runId);
        return;
    }

    // A valid update needs at least .versioninfo.xml and install.info, so fewer than two entries
    // is refused before any parsing.
    if (archive.getNumEntries() < 2)
    {
        page.reportFailure (thisJob.runId, TRANS ("Failed validation") + ": " + TRANS ("Unable to read installation file"));
        return;
    }

    const auto error = validateUpdate (archive);

    if (error.isNotEmpty())
        page.reportFailure (thisJob.runId, TRANS ("Failed validation") + ": " + error);
    else
        page.reportSuccess (thisJob.runId, Step::validate);
}

//==============================================================================
juce::String InstallUpdateComponent::SystemUpdateThread::baseName (const juce::String& entryName)
{
    // The part after the last '/', or the whole name when there is none: "sys/bin/app" gives
    // "app", and "folder/" gives an empty name.
    return entryName.fromLastOccurrenceOf ("/", false, false);
}

bool InstallUpdateComponent::SystemUpdateThread::isSafeBaseName (const juce::String& name)
{
    // Refuses names that cannot serve as a single file name in the target folder: empty, "." and
    // "..", control characters and backslashes; forward slashes cannot remain after baseName.
    if (name.isEmpty() || name == "." || name == "..")
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f || *p == '\\')
            return false;

    return true;
}

int InstallUpdateComponent::SystemUpdateThread::findEntry (juce::ZipFile& archive, const juce::String& name)
{
    // Written entries never share a base name (checkEntryNames), so the entry
    // with bytes is the one the instrument gets.
    int firstMatch = -1;

    // Returns the first match with bytes; failing that, the first empty match, such as a folder
    // entry; -1 when no entry has this base name.
    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto* entry = archive.getEntry (i);

        if (baseName (entry->filename) != name)
            continue;

        if (entry->uncompressedSize > 0)
            return i;

        if (firstMatch < 0)
            firstMatch = i;
    }

    return firstMatch;
}

int InstallUpdateComponent::SystemUpdateThread::checksumPauseMs (std::uint64_t totalSize)
{
    // Spreads about two seconds of pauses over the checksum pass: 2000 ms divided by the number of
    // whole blocks. With 100 blocks each pause is 20 ms; with 400 it would be 5 ms, under the 10
    // ms floor, so there is none; one block or less never pauses.
    if (totalSize <= (std::uint64_t) blockSize)
        return 0;

    const auto q = 2000 / (totalSize / (std::uint64_t) blockSize);
    return q >= 10 ? (int) q : 0;
}

std::int64_t InstallUpdateComponent::SystemUpdateThread::parseLeadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();

    // Skips spaces and tab to carriage return, then takes an optional sign and the digits up to
    // the first non-digit: " 12 Minutes" gives 12, "abc" gives 0.
    while (! p.isEmpty() && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;

    bool negative = false;

    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }

    std::int64_t value = 0;
    const auto limit = std::numeric_limits<std::int64_t>::max();

    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const int digit = (int) (*p - '0');
        // Saturates instead of overflowing: once another digit would pass the int64 maximum, the
        // value stays at the maximum.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }

    return negative ? -value : value;
}

juce::String InstallUpdateComponent::SystemUpdateThread::readDescription (juce::ZipFile& archive, int index,
                                                                          juce::String& text)
{
    const auto* entry = archive.getEntry (index);

    // A missing entry or one larger than maxDescriptionSize is reported as "size" and never read;
    // callers treat "open" separately.
    if (entry == nullptr || entry->uncompressedSize > maxDescriptionSize)
        return "size";

    std::unique_ptr<juce::InputStream> stream (archive.createStreamForEntry (index));

    if (stream == nullptr)
        return "open";

    text = stream->readEntireStreamAsString();
    return {};
}

//==============================================================================
juce::String InstallUpdateComponent::SystemUpdateThread::validateUpdate (juce::ZipFile& archive)
{
    {
        // Cleared first so a failing or cancelled run leaves no earlier archive's result behind;
        // working is published below only when all three checks pass.
        const std::lock_guard<std::mutex> lock (validationMutex);
        validation = {};
    }
    working = {};
    working.archive = currentJob().archive.get();

    // The checks run in order and stop at the first error; checkInstallInfo compares against the
    // version checkVersionInfo stored in working.
    auto error = checkVersionInfo (archive);

    if (error.isEmpty())
        error = checkEntryNames (archive);

    if (error.isEmpty())
        error = checkInstallInfo (archive);

    if (error.isEmpty())
    {
        const std::lock_guard<std::mutex> lock (validationMutex);
        validation = working;
    }

    return error;
}

juce::String InstallUpdateComponent::SystemUpdateThread::checkVersionInfo (juce::ZipFile& archive)
{
    const int index = findEntry (archive, versionInfoName);

    if (index < 0)
        return withFileName ("Missing $filename file", "versioninfo.xml");

    juce::String text;
    const auto problem = readDescription (archive, index, text);

    if (problem == "open")
        return withFileName ("Failed to open $filename file", "versioninfo.xml");

    // An oversized description and unparsable XML both lead to the same not-a-valid-file message.
    auto xml = problem.isEmpty() ? juce::parseXML (text) : nullptr;

    if (xml == nullptr || ! xml->hasTagName ("SystemUpdateVersionInfo"))
        return TRANS ("This is not a valid System Update file");

    const auto product = xml->getStringAttribute ("product");
    const auto version = xml->getStringAttribute ("version");
    const auto architecture = xml->getStringAttribute ("architecture");

    if (product.isEmpty() || version.isEmpty() || architecture.isEmpty())
        return TRANS ("Invalid VersionInfo");

    const auto& thisJob = currentJob();
    juce::String match;
    bool matched = false;

    // product is a comma-separated list and the first piece that begins the device name wins:
    // "Vesk ulvek, Vesk sapinet" accepts a device named "Vesk sapinet 2", with match "Vesk
    // sapinet".
    for (auto& piece : juce::StringArray::fromTokens (product, ",", {}))
    {
        // An empty piece would match every device.
        const auto trimmed = piece.trim();

        if (trimmed.isNotEmpty() && thisJob.deviceName.startsWith (trimmed))
        {
            match = trimmed;
            matched = true;
            break;
        }
    }

    if (! matched)
        return TRANS ("Installer is for incorrect product");

    auto deviceArchitecture = thisJob.systemArchitecture;

    // Without an architecture in the job, it follows from the matched product: one in
    // getSupportedModels means "cm3", any other "cm4".
    if (deviceArchitecture.isEmpty())
        deviceArchitecture = getSupportedModels().contains (match) ? "cm3" : "cm4";

    if (deviceArchitecture != architecture)
        return TRANS ("Installer is for incorrect system architecture");

    working.version = version;

    // Direct use has no page header to update.
    if (directJob == nullptr)
        installPage.getHeader().setVersionToInstall (version);

    return {};
}

juce::String InstallUpdateComponent::SystemUpdateThread::checkEntryNames (juce::ZipFile& archive)
{
    // Every written entry lands in one folder under its base name (see installUpdate), so two
    // entries with the same base name would overwrite each other on the instrument.
    std::map<juce::String, int> written;

    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto* entry = archive.getEntry (i);

        // Folder entries and empty files create nothing on the instrument.
        if (entry->uncompressedSize <= 0)
            continue;

        const auto name = baseName (entry->filename);

        // .versioninfo.xml is only read here and never written, so it is exempt from these checks.
        if (name == versionInfoName)
            continue;

        if (! isSafeBaseName (name))
            return withDetail ("Invalid file name in archive", printable (entry->filename));

        if (! written.emplace (name, i).second)
            return withDetail ("Duplicate file name in archive", printable (name));
    }

    return {};
}

juce::String InstallUpdateComponent::SystemUpdateThread::checkInstallInfo (juce::ZipFile& archive)
{
    // Reset before anything can fail, so an error leaves no size or list from an earlier call.
    working.totalSize = 0;
    working.entriesToWrite.clear();

    const int index = findEntry (archive, installInfoName);

    if (index < 0)
        return TRANS ("System updater missing install.info file");

    const auto* infoEntry = archive.getEntry (index);

    // A description this large is not one; it is not read into memory.
    std::unique_ptr<juce::InputStream> stream (infoEntry->uncompressedSize <= maxDescriptionSize
                                                   ? archive.createStreamForEntry (index)
                                                   : nullptr);

    if (stream == nullptr)
        return withFileName ("Failed to open $filename file", installInfoName);

    juce::String versionText, timeText;
    std::int64_t estimate = 0;
    std::map<juce::String, juce::String> files;

    while (stream->getNumBytesRemaining() > 0 && ! stream->isExhausted())
    {
        const auto line = stream->readNextLine();

        // A line containing "VERSION" or "TIME_EST" anywhere is a setting; every other line must
        // be a file name and a 32-character MD5 digest.
        if (line.contains ("VERSION"))
        {
            // Drops the first 8 characters, so "VERSION 2.1" gives "2.1".
            versionText = line.substring (8);
        }
        else if (line.contains ("TIME_EST"))
        {
            // Drops the first 9 characters: "TIME_EST 5 Minutes" gives "5 Minutes", read as 5 and,
            // since the line contains "Minute", turned into 300 seconds, clamped to the int64
            // range.
            timeText = line.substring (9);
            estimate = parseLeadingInteger (timeText);

            if (line.contains ("Minute"))
                estimate = estimate > std::numeric_limits<std::int64_t>::max() / 60
                               ? std::numeric_limits<std::int64_t>::max()
                               : (estimate < std::numeric_limits<std::int64_t>::min() / 60 ? std::numeric_limits<std::int64_t>::min()
                                                                                           : estimate * 60);
        }
        else
        {
            juce::StringArray tokens;
            // A quoted name with spaces stays one token; an empty line or one with extra fields
            // has a token count other than 2 and is refused. A later line for the same name
            // replaces the earlier digest.
            tokens.addTokens (line, " \t\r\n", "\"");

            if (tokens.size() != 2 || tokens[1].length() != 32)
                return withDetail ("Malformed line in install.info", line);

            files[tokens[0]] = tokens[1];
        }
    }

    // The estimate drives the wait for the reboot: 1 second to 24 hours.
    if (versionText.isEmpty() || timeText.isEmpty() || estimate < 1 || estimate > maxTimeEstimateSeconds)
        return TRANS ("Missing version string or time estimate");

    // The version in install.info must equal the one .versioninfo.xml gave.
    if (versionText != working.version)
        return TRANS ("Version mismatch");

    if (files.empty())
        return TRANS ("Missing checksum info");

    std::map<juce::String, int> entryOf;
    std::uint64_t totalSize = 0;

    // This first pass finds each listed file and sums the sizes before any checksum, so a missing
    // file is reported without reading data; entryOf keeps the indexes for the second pass.
    for (auto& [name, digest] : files)
    {
        if (shouldStop())
            break;

        const int entryIndex = findEntry (archive, name);

        if (entryIndex < 0)
            return withDetail ("Missing file", name);

        entryOf[name] = entryIndex;
        totalSize += (std::uint64_t) juce::jmax ((juce::int64) 0, archive.getEntry (entryIndex)->uncompressedSize);
    }

    working.totalSize = totalSize;

    if (totalSize == 0)
        return TRANS ("Caluclated total file size is 0");

    // total and done drive the progress fraction through the checksum pass.
    total = totalSize;
    done = 0;
    const int pauseMs = checksumPauseMs (totalSize);

    for (auto& [name, digest] : files)
    {
        if (shouldStop())
            return TRANS ("Cancelled");

        const auto error = verifyChecksum (archive, entryOf[name], name, digest, pauseMs);

        if (error.isNotEmpty())
            return error;
    }

    if (shouldStop())
        return TRANS ("Cancelled");

    // The entries to write are every non-empty entry except .versioninfo.xml, whether install.info
    // lists it or not, install.info itself included.
    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto* entry = archive.getEntry (i);
        if (entry->uncompressedSize > 0 && baseName (entry->filename) != versionInfoName)
            working.entriesToWrite.push_back (i);
    }

    // The cast is in range: estimate was checked to lie between 1 and maxTimeEstimateSeconds.
    working.timeEstimate = (int) estimate;
    return {};
}

juce::String InstallUpdateComponent::SystemUpdateThread::verifyChecksum (juce::ZipFile& archive, int entryIndex,
                                                                         const juce::String& name,
                                                                         const juce::String& expected, int pauseMs)
{
    std::unique_ptr<juce::InputStream> stream (entryIndex >= 0 ? archive.createStreamForEntry (entryIndex) : nullptr);

    if (stream == nullptr)
        return withDetail ("Failed to open", name);

    std::uint8_t digest[md5DigestSize] = {};

    // Reads exactly the size the zip directory gives; a shorter stream counts as a failure.
    if (! computeMd5 (*stream, archive.getEntry (entryIndex)->uncompressedSize, digest, pauseMs))
        return withDetail ("Checksum calculation failed on", name);

    // Compared as text, exactly and with case, against the form md5DigestToText produces.
    if (expected != juce::String (md5DigestToText (digest)))
        return withDetail ("Failed checksum verification for", name);

    return {};
}

bool InstallUpdateComponent::SystemUpdateThread::computeMd5 (juce::InputStream& stream, std::int64_t size,
                                                            std::uint8_t* digest, int pauseMs)
{
    try
    {
        MD5Context md5;
        md5Init (md5);
        // The buffer is a member reused for every file; ensureSize only grows it.
        buffer.ensureSize ((size_t) blockSize);
        auto* data = static_cast<char*> (buffer.getData());
        auto remaining = size;

        while (remaining > 0 && ! shouldStop())
        {
            const int block = (int) juce::jmin ((std::int64_t) blockSize, remaining);
            int got = 0;

            // read may return fewer bytes than asked, so it repeats until the block is full or the
            // stream ends.
            while (got < block)
            {
                const int n = stream.read (data + got, block - got);
                if (n <= 0)
                    break;
                got += n;
            }

            if (got < block)
            {
                md5Final (digest, md5);
                return false;
            }

            md5Update (md5, data, (std::uint32_t) block);
            remaining -= block;
            // Progress counts each hashed block, and the pause follows every block.
            advance ((std::uint64_t) block);
            pause (pauseMs);
        }

        md5Final (digest, md5);
        return true;
    }
    catch (const std::exception&)
    {
        // An exception from the stream counts as a failed calculation instead of leaving the
        // thread.
        return false;
    }
}

//==============================================================================
juce::String InstallUpdateComponent::SystemUpdateThread::installUpdate (juce::ZipFile& archive)
{
    const auto& thisJob = currentJob();
    const auto checked = getValidation();

    // Only an archive that passed validation here is ever sent.
    if (checked.archive == nullptr || checked.archive != thisJob.archive.get())
        return TRANS ("Failed validation");

    total = checked.totalSize;
    done = 0;

    // Names are checked again before anything is sent, since these entries become paths on the
    // instrument.
    const auto names = checkEntryNames (archive);

    if (names.isNotEmpty())
        return names;

    auto* fileSystem = thisJob.client != nullptr ? thisJob.client->getFileSystem() : nullptr;

    if (fileSystem == nullptr)
        return TRANS ("File transfer failed");

    // The updater folder is cleared first, so files from an earlier transfer do not mix with this
    // archive's.
    fileSystem->deleteFile (Poco::Path (updaterFolder, Poco::Path::PATH_UNIX), true, false);

    std::uint64_t available = 0;

    // When the instrument reports free space, it must hold twice the total: 300 MB of files needs
    // 600 MB. A failed query or a reported 0 skips the check, and a total over half the uint64
    // range, whose double would overflow, is refused.
    if (fileSystem->getAvailableUserStorageSpace (available, 0) && available != 0
        && (checked.totalSize > std::numeric_limits<std::uint64_t>::max() / 2 || available < 2 * checked.totalSize))
        return TRANS ("Not enough available storage space on device. For tips to free space, see manual.");

    for (const int index : checked.entriesToWrite)
    {
        if (shouldStop())
            break;

        const auto* entry = archive.getEntry (index);

        if (entry == nullptr)
            return TRANS ("File transfer failed");

        std::unique_ptr<juce::InputStream> stream (archive.createStreamForEntry (index));

        // Each entry goes to the updater folder under its base name, so "sys/app.bin" is written
        // as updaterFolder + "/app.bin".
        if (stream == nullptr
            || ! transferEntry (*stream, entry->uncompressedSize,
                                juce::String (updaterFolder) + "/" + baseName (entry->filename)))
            return TRANS ("File transfer failed");
    }

    // A cancel during the transfer returns without an error message and without asking the
    // instrument to start.
    if (shouldStop())
        return {};

    // The instrument is asked to update only after the page grants the start request; a refused
    // request ends quietly.
    if (directJob == nullptr && ! page.beginStartRequest (thisJob.runId))
        return {};

    std::string resultText;

    if (! fileSystem->startSystemUpdate (resultText))
    {
        // A refused start and a missing reply are failures, with the
        // instrument's own words when it gave any.
        auto text = TRANS ("Failed to start the updater");
        const auto reason = juce::String::fromUTF8 (resultText.c_str()).trim();

        if (reason.isNotEmpty())
            text << ": " << juce::translate (reason);

        return text;
    }

    // Only normal use reports success to the page; direct use reports nowhere.
    if (directJob == nullptr)
        page.reportSuccess (thisJob.runId, Step::install);

    return {};
}

bool InstallUpdateComponent::SystemUpdateThread::transferEntry (juce::InputStream& stream, std::int64_t size,
                                                               const juce::String& instrumentPath)
{
    // An empty entry needs no write and counts as done.
    if (size < 1)
        return true;

    const auto& thisJob = currentJob();
    auto* fileSystem = thisJob.client != nullptr ? thisJob.client->getFileSystem() : nullptr;

    if (fileSystem == nullptr)
        return false;

    const Poco::Path path (instrumentPath.toStdString(), Poco::Path::PATH_UNIX);
    std::string block;
    std::uint64_t offset = 0;
    auto remaining = size;

    while (! shouldStop())
    {
        // Blocks of at most blockSize bytes at rising offsets: for 2.5 blocks the loop writes two
        // full blocks and a half one, then returns.
        const int length = (int) juce::jmin ((std::int64_t) blockSize, remaining);
        block.resize ((size_t) length);
        int got = 0;

        while (got < length)
        {
            const int n = stream.read (&block[(size_t) got], length - got);
            if (n <= 0)
                break;
            got += n;
        }

        // Moved rather than copied into the request; the buffer comes back
        // for the next block.
        if (got < length || ! fileSystem->writeFile (path, offset, std::move (block), false))
            return false;

        advance ((std::uint64_t) length);
        remaining -= length;
        offset += (std::uint64_t) length;

        if (remaining <= 0)
            return true;
    }

    return true;
}

//==============================================================================
InstallUpdateComponent::InstallUpdateComponent (ApplicationContext& c, UpdaterHeaderComponent& h)
    : UpdaterInstallComponentBase (TRANS ("System Update"), c, h),
      messageLine2 (std::make_unique<juce::Label> ("Message Line 2", juce::String()))
{
    // The second message line uses the first line's font.
    messageLine2->setFont (messageLabel->getFont());
    messageLine2->setJustificationType (juce::Justification::centred);
    addAndMakeVisible (*messageLine2);

    auto thread = std::make_unique<SystemUpdateThread> (*this);
    // The page keeps a plain pointer for getValidation, while ownership passes to the base through
    // setWorker.
    systemUpdateThread = thread.get();
    setWorker (std::move (thread));
}

InstallUpdateComponent::~InstallUpdateComponent()
{
    // The worker is stopped before any member goes, since it may still use the page while it runs.
    stopWorker();
    messageLine2.reset();
    stopTimer();
}

const juce::StringArray& InstallUpdateComponent::getSupportedModels()
{
    // Built once on first call and shared; callers only test membership, so the order does not
    // matter.
    static const juce::StringArray models { "Vesk sapinet", "Vesk ulvek", "Vesk dornhelia" };
    return models;
}

juce::String InstallUpdateComponent::productForDeviceName (const juce::String& name)
{
    // "Vesk ulvek2" gives "ulvek": the prefix is removed, then every trailing digit.
    auto product = name.replace ("Vesk ", "");

    while (product.isNotEmpty() && juce::CharacterFunctions::isDigit (product.getLastCharacter()))
        product = product.dropLastCharacters (1);

    return product;
}

void InstallUpdateComponent::startInstall (Archive newArchive)
{
    auto* client = context.getClient();
    // The version before installation, read from the connected instrument; empty without a client.
    versionBefore = client != nullptr ? juce::String::fromUTF8 (client->getProductVersion().c_str()) : juce::String();
    deviceName = context.connectedDeviceName;

    header.setDeviceName (deviceName);
    header.setCurrentVersion (versionBefore);

    messageLine2->setVisible (false);
    cancelButton->setButtonText (TRANS ("Cancel"));

    UpdaterInstallComponentBase::startInstall (std::move (newArchive));
}

void InstallUpdateComponent::cancel()
{
    const int current = getState();

    // Nothing runs in ready or finished, so there is nothing to cancel.
    if (current == ready || current == finished)
        return;

    // Once the instrument has been asked to update, only its return or the
    // page's timer ends the wait.
    if (isWaitingForReboot())
        return;

    UpdaterInstallComponentBase::cancel();
    abandonRun();
    setPendingState (ready);
}

void InstallUpdateComponent::deviceConnected()
{
    const int current = getState();

    // The instrument reconnecting while installing, or while a transfer is about to switch to
    // installing, ends the wait and moves the page to finished.
    if (current == installing || (current == transferring && getPendingState() == installing))
        setPendingState (finished);
}

void InstallUpdateComponent::timerCallback()
{
    // The wait timer fires once; finished is set only when the page is still installing.
    stopTimer();

    if (getState() == installing)
        setPendingState (finished);
}

void InstallUpdateComponent::validationApplied()
{
    // Copied under the thread's lock; the version serves the final comparison and the estimate the
    // length of the wait.
    const auto checked = systemUpdateThread->getValidation();
    versionToInstall = checked.version;
    timeEstimate = checked.timeEstimate;
}

void InstallUpdateComponent::updateState()
{
    UpdaterInstallComponentBase::updateState();

    switch (getState())
    {
        case validating:
            // A new archive ends any wait for an earlier one.
            stopTimer();
            progressBar->stopTimer();
            progressBar->setProgress (0.0);
            break;

        case validated:
            // A passed validation moves straight on to ready.
            setPendingState (ready);
            break;

        case failed:
            // A refused archive leaves no version beside its failure: neither
            // the one it named before a later check refused it, nor an
            // earlier archive's. A failed installation keeps its archive's.
            if (! isArchiveValidated())
                header.setVersionToInstall ({});
            break;

        case installing:
        {
            messageLabel->setText (TRANS ("Installing update. Do not power off."), juce::dontSendNotification);
            messageLine2->setText (TRANS ("Screen may go black for a few seconds."), juce::dontSendNotification);
            messageLine2->setVisible (true);

            // The progress bar ticks every 250 ms, four times a second, by 1/(4 × seconds), so it
            // fills in the estimated time: 60 seconds gives a step of 1/240. The wait timer adds
            // 22 seconds, here 82 000 ms, before finished is forced.
            const int seconds = juce::jlimit (1, SystemUpdateThread::maxTimeEstimateSeconds, timeEstimate);
            progressBar->isIndeterminate = false;
            progressBar->setProgress (0.0);
            progressBar->step = 1.0f / (4.0f * (float) seconds);
            progressBar->setVisible (true);
            progressBar->startTimer (250);

            const std::int64_t waitMs = ((std::int64_t) seconds + 22) * 1000;
            startTimer ((int) waitMs);
            break;
        }

        case finished:
        {
            stopTimer();
            progressBar->stopTimer();
            progressBar->setProgress (1.0);
            messageLine2->setVisible (false);

            // Stays "Unknown" unless a connected client answers; the result picks the message
            // below.
            juce::String runningVersion ("Unknown");
            auto* client = context.getClient();

            if (client != nullptr && client->isConnected())
                runningVersion = juce::String::fromUTF8 (client->getProductVersion().c_str());

            header.setCurrentVersion (runningVersion);
            cancelButton->setButtonText (TRANS ("Done"));
            cancelButton->setVisible (true);
            startButton->setVisible (false);

            // The same version means success, another known version a mismatch, and no answer a
            // request to power-cycle the named product.
            if (runningVersion == versionToInstall)
            {
                messageLabel->setText (TRANS ("Update complete!"), juce::dontSendNotification);
            }
            else if (runningVersion != "Unknown")
            {
                messageLabel->setText (TRANS ("Update not successful. Version mismatch detected."),
                                       juce::dontSendNotification);
            }
            else
            {
                messageLabel->setText (TRANS ("Unable to confirm that update completed successfully"),
                                       juce::dontSendNotification);
                messageLine2->setText (TRANS ("Please turn off the $product and turn it back on again.")
                                           .replace ("$product", productForDeviceName (deviceName)),
                                       juce::dontSendNotification);
                messageLine2->setVisible (true);
            }

            header.setVersionToInstall ({});
            resized();
            break;
        }

        default:
            break;
    }
}

void InstallUpdateComponent::resized()
{
    // A column 150 pixels in from each side; take never removes more than is left, so a short
    // component gives zero-height rows instead of negative ones.
    auto column = getLocalBounds().withX (150).withWidth (juce::jmax (0, getWidth() - 300));
    auto take = [&column] (int h) { return column.removeFromTop (juce::jmin (h, column.getHeight())); };

    take (40);
    messageLabel->setBounds (take (20));
    take (8);
    messageLine2->setBounds (take (20));
    take (40);
    progressBar->setBounds (take (8));
    take (60);
    auto row = take (25);
    // The buttons share a centred row at most 230 pixels wide.
    layoutButtons (row.withSizeKeepingCentre (juce::jmin (230, row.getWidth()), row.getHeight()));
}
}
