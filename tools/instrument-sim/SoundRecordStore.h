#pragma once

#include "instrument-sim/SoundConditions.h"

#include "Database/SoundDatabaseRecord.pb.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace InstrumentSim {

/**
 * The simulated instrument's sound database: records (row identifier, data
 * type, object information) each with a settings buffer, and the sample
 * collections. Every member may be called from any thread; withContents runs
 * a function on the whole store under its lock, for changes that must be
 * seen whole.
 */
class SoundRecordStore
{
public:
    using Record = VeskProtocolMessage::SoundDatabase::Record;

    struct Sound
    {
        Record record;          // its id is the row identifier
        std::string settings;   // what an export carries besides the record
    };

    struct Collection
    {
        std::string name;
        std::string uuid;       // bytes as the instrument reports them: 16 unless a test wants otherwise
        bool preload = false;
        std::uint64_t storageSizeBytes = 0;
        std::uint64_t ramSizeBytes = 0;
    };

    struct Contents
    {
        std::map<std::int64_t, Sound> sounds;
        std::vector<Collection> collections;
        std::int64_t nextRowId = 1;

        /** Stores the sound under the next row identifier and returns it. */
        std::int64_t add (Sound sound);
        Sound* find (std::int64_t rowId);
        /** The sound whose info carries these UUID bytes. */
        Sound* findByUuid (const std::string& uuidBytes);
        Collection* findCollection (const std::string& uuidBytes);
    };

    /** Runs the function on the contents under the lock, then (the lock
        released) tells the change observer. */
    template <class Function>
    auto withContents (Function&& function)
    {
        const ChangeNotice notice { *this };
        const std::lock_guard<std::mutex> lock (mutex);
        return function (contents);
    }

    template <class Function>
    auto withContents (Function&& function) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return function (static_cast<const Contents&> (contents));
    }

    void clear();

    /** Adds a sound and returns its row identifier. */
    std::int64_t add (Sound sound);
    std::optional<Sound> sound (std::int64_t rowId) const;
    std::vector<Record> records() const;
    std::size_t size() const;

    void addCollection (Collection collection);
    std::vector<Collection> collections() const;

    /** The records a view with these conditions holds, in its order. */
    std::vector<Record> select (const VeskProtocolMessage::SoundDatabase::SearchCondition& search,
                                const VeskProtocolMessage::SoundDatabase::SortCondition& sort) const;

    /** The export form of a sound: the record (without its row identifier)
        with its length ahead, then the settings. */
    static std::string exportBuffer (const Sound& sound, bool excludeRating);
    /** The sound of an export buffer; nothing when the buffer is not one. */
    static std::optional<Sound> importBuffer (const std::string& buffer);

    /** A UUID's 16 bytes, from its text form. */
    static std::string uuidBytes (const std::string& uuidText);
    static std::string randomUuidBytes();

    /** A few sounds of different kinds and three sample collections, for
        tests and manual runs. */
    void loadSampleContents();

    /** Replaces the sounds with `count` generated ones (rows 1 to count,
        programs, performances and multi-samples in turn, named "Sound
        000001" and on, distinct UUIDs), for benchmarks. */
    void loadGeneratedContents (std::size_t count);

    /** Called after every change made through the non-const members, on the
        changing thread, with the store's lock released. */
    void setChangeObserver (std::function<void()> observer);

private:
    struct ChangeNotice
    {
        SoundRecordStore& store;
        ~ChangeNotice() { store.contentsChanged(); }
    };

    void contentsChanged();

    mutable std::mutex mutex;
    Contents contents;

    std::mutex observerMutex;
    std::function<void()> changeObserver;
};

} // namespace InstrumentSim
