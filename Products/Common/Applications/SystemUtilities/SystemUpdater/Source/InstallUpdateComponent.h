#pragma once

#include "Products/Common/Applications/Source/UpdaterInstallComponentBase.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace Lumerant::Common
{
/**
 * The system-update page: validates the archive, copies its files into the
 * instrument's "/Updater/CurrentUpdater", starts the instrument's updater,
 * waits for the instrument to come back and tells whether it now runs the
 * installed version.
 *
 * What the main component gives it: the context (the client, the connected
 * device's name), the shared header, the archive (startInstall), a completion
 * callback (setCompletion: called when the user leaves with Cancel or Done),
 * and the connection events: deviceConnected while it waits for the reboot,
 * cancel when the device goes away otherwise. isWaitingForReboot tells the
 * application to keep the host and reconnect by itself.
 */
class InstallUpdateComponent : public UpdaterInstallComponentBase,
                               public juce::Timer
{
public:
    /** The worker: validation and installation of one archive. */
    class SystemUpdateThread : public UpdaterThread
    {
    public:
        /** What a successful validation found, kept for the installation of
            the same archive. */
        struct Validation
        {
            const juce::MemoryBlock* archive = nullptr;
            juce::String version;
            int timeEstimate = 0;
            std::uint64_t totalSize = 0;
            /** The entries to write, in archive order: every entry with bytes
                but ".versioninfo.xml"; each listed file is the entry whose
                digest was checked. */
            std::vector<int> entriesToWrite;
        };

        explicit SystemUpdateThread (InstallUpdateComponent& page);
        ~SystemUpdateThread() override;

        juce::String validateUpdate (juce::ZipFile& archive) override;
        juce::String installUpdate (juce::ZipFile& archive) override;

        juce::String checkVersionInfo (juce::ZipFile& archive);
        /** Refuses entry names that cannot be written safely, and two written
            entries that would land on the same instrument path. */
        juce::String checkEntryNames (juce::ZipFile& archive);
        juce::String checkInstallInfo (juce::ZipFile& archive);
        juce::String verifyChecksum (juce::ZipFile& archive, int entryIndex, const juce::String& name,
                                     const juce::String& expected, int pauseMs);
        bool computeMd5 (juce::InputStream& stream, std::int64_t size, std::uint8_t* digest, int pauseMs);
        bool transferEntry (juce::InputStream& stream, std::int64_t size, const juce::String& instrumentPath);

        void progress (float fraction) override;

        Validation getValidation() const;

        /** For a direct run of the steps on the calling thread (tests, the
            benchmark): the job they work on. */
        void setJobForDirectUse (const Job& job);

        /** The pause after each checksum block for listed files of totalSize
            bytes: about two seconds in all for archives of more than 128 KiB
            and at most 25 MiB, none otherwise. */
        static int checksumPauseMs (std::uint64_t totalSize);

        /** The leading integer of an estimate text as atoi reads it, kept
            within the 64-bit range. */
        static std::int64_t parseLeadingInteger (const juce::String& text);

        /** The base name an entry is written under: the text after its last "/". */
        static juce::String baseName (const juce::String& entryName);

        /** Whether a base name may be joined to the update folder. */
        static bool isSafeBaseName (const juce::String& name);

        static constexpr int blockSize = 131072;
        static constexpr int maxTimeEstimateSeconds = 24 * 60 * 60;
        /** Largest description file read into memory. */
        static constexpr std::int64_t maxDescriptionSize = 4 * 1024 * 1024;

    private:
        void runJob() override;
        juce::String readDescription (juce::ZipFile& archive, int index, juce::String& text);
        static int findEntry (juce::ZipFile& archive, const juce::String& name);
        juce::MemoryBlock buffer;

        // Written by the validation step, read by the page and the installation.
        mutable std::mutex validationMutex;
        Validation validation;
        Validation working;

        InstallUpdateComponent& installPage;
        const Job* directJob = nullptr;
        Job ownJob;

        const Job& currentJob() const;
    };

    InstallUpdateComponent (ApplicationContext& context, UpdaterHeaderComponent& header);
    ~InstallUpdateComponent() override;

    using UpdaterInstallComponentBase::startInstall;
    void startInstall (Archive archive) override;
    void cancel() override;
    void updateState() override;
    void resized() override;
    void timerCallback() override;

    /** The device is connected again: while waiting for the reboot, the page
        moves on to its result. */
    void deviceConnected();

    juce::Label& getMessageLine2() noexcept { return *messageLine2; }
    int getTimeEstimate() const noexcept { return timeEstimate; }
    const juce::String& getVersionBefore() const noexcept { return versionBefore; }
    SystemUpdateThread& getSystemUpdateThread() noexcept { return *systemUpdateThread; }

    /** The models that report no architecture and run "cm3". */
    static const juce::StringArray& getSupportedModels();

    /** The product named in the result's second line: the device name without
        "Vesk " and without trailing digits. */
    static juce::String productForDeviceName (const juce::String& deviceName);

protected:
    void validationApplied() override;

private:
    std::unique_ptr<juce::Label> messageLine2;
    juce::String versionBefore;
    int timeEstimate = 0;
    SystemUpdateThread* systemUpdateThread = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstallUpdateComponent)
};
}
