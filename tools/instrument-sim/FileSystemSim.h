#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace InstrumentSim {

class SimulatedInstrument;

/**
 * The instrument's FileSystemService over a private temporary folder, which
 * goes with this object. Every instrument path is resolved inside that folder;
 * a path that would leave it is refused with RESULT_WRONG_PARAMETER.
 *
 * StartSystemUpdate checks the updater folder against its "install.info" and,
 * when the package is sound, plays the instrument's reboot: it publishes
 * server_quitting, closes both endpoints, stays away, and comes back on the
 * same host and ports as the reboot plan says.
 *
 * Create it after its SimulatedInstrument and destroy it before; every member
 * may be called from any thread.
 */
class FileSystemSim
{
public:
    struct RebootPlan
    {
        enum class Comeback
        {
            newVersion,    // reports the version of the installed package
            otherVersion,  // reports `otherVersion`
            never
        };

        /** When server_quitting goes out: right after the start reply (the
            default), just before the endpoints close, or not at all (the
            client then finds the instrument silent). */
        enum class QuitNotice
        {
            atOnce,
            beforeClosing,
            none
        };

        bool enabled = true;
        QuitNotice quitNotice = QuitNotice::atOnce;
        /** From the reply until the endpoints close. */
        std::chrono::milliseconds quitDelay { 200 };
        /** How long the instrument stays away. */
        std::chrono::milliseconds downTime { 500 };
        Comeback comeback = Comeback::newVersion;
        std::string otherVersion = "0.0.1";
        /** Non-empty: the unique_system_id reported after the comeback. */
        std::string uniqueSystemId;
    };

    enum class RebootState
    {
        idle,
        updateAccepted,
        away,
        back
    };

    explicit FileSystemSim (SimulatedInstrument& instrument);
    ~FileSystemSim();

    FileSystemSim (const FileSystemSim&) = delete;
    FileSystemSim& operator= (const FileSystemSim&) = delete;

    /** The host folder that plays the instrument's root "/". */
    std::filesystem::path root() const;
    /** The host path of an instrument path (no safety check: for tests). */
    std::filesystem::path hostPath (const std::string& instrumentPath) const;
    void putFile (const std::string& instrumentPath, const std::string& bytes);
    std::string fileContents (const std::string& instrumentPath) const;

    void setAvailableSpace (std::uint64_t bytes);
    std::uint64_t availableSpace() const;

    // Faults ---------------------------------------------------------------------

    /** Every DeleteFile answers `result` without deleting; nullopt: normal. */
    void setDeleteResult (std::optional<int> result);
    /** The k-th WriteFile from now (1 = the next) answers `result` and writes nothing. */
    void failWriteAt (int k, int result);
    /** Each WriteFile keeps the instrument busy this long. */
    void setWriteDelay (std::chrono::milliseconds delay);
    /** Each ReadFile reply carries this many bytes fewer than it could. */
    void setShortRead (std::uint64_t missingBytes);

    /** The text accepted as path-safety override; empty accepts none. */
    void setAcceptedOverride (const std::string& text);
    /** Every non-empty override text received, in order. */
    std::vector<std::string> overridesReceived() const;

    void setCalibrationData (const std::string& data);
    std::string calibrationData() const;

    // System update --------------------------------------------------------------

    void setRebootPlan (const RebootPlan& plan);
    RebootState rebootState() const;
    /** Waits until the state is reached, at most `timeout`. */
    bool waitForRebootState (RebootState state, std::chrono::milliseconds timeout) const;
    /** The version of the last package accepted by StartSystemUpdate. */
    std::string acceptedVersion() const;
    /** How often the instrument went away after an accepted update. */
    int rebootCount() const;

    /** Ends a reboot under way and cuts short any write delay, so a program
        that stops can print what happened before the folder goes. The
        instrument stays where the reboot left it; idempotent. */
    void shutDown();

    struct State;

private:
    void install();
    void rebootThread();

    SimulatedInstrument& sim;
    std::shared_ptr<State> state;
    std::mutex joinMutex;
    std::thread rebooter;
};

} // namespace InstrumentSim
