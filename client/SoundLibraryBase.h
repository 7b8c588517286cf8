#pragma once

#include "client/LockedListenerList.h"
#include "client/SparseSet.h"

#include "Database/SoundDatabase.pb.h"

#include <Poco/UUID.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace Lumerant
{

/**
 * The client library's view of the instrument's sound library: its listeners,
 * the map of its sample collections, and the static type tables of stored
 * content. The operations on records, tags and views join with the
 * implementation that serves them.
 */
class SoundLibraryBase
{
public:
    using DataType = VeskProtocolMessage::SoundDatabase::DataType;

    struct SampleCollectionInfo
    {
        std::string name;
        std::string sourceName;  // the vendor named by byte 4 of the collection's UUID
        std::uint64_t storageSizeBytes = 0;
        std::uint64_t ramSizeBytes = 0;
        bool preload = false;
    };

    using SampleCollectionMap = std::map<Poco::UUID, SampleCollectionInfo>;
    using CollectionNames = std::map<Poco::UUID, std::string>;

    /** Hears of the library's changes, on the client's receive thread. The
        arguments are valid for the call only. Listeners may add and remove
        listeners from inside a call. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void sampleCollectionsAdded (SoundLibraryBase& library, const CollectionNames& added) {}
        virtual void sampleCollectionsRemoved (SoundLibraryBase& library, const CollectionNames& removed) {}
        virtual void sampleCollectionPreloadChanged (SoundLibraryBase& library, const Poco::UUID& collection,
                                                     bool preload) {}
        virtual void soundsAdded (SoundLibraryBase& library, const SparseSet<std::int64_t>& rowIds) {}
        virtual void soundsRemoved (SoundLibraryBase& library, const SparseSet<std::int64_t>& rowIds) {}
        virtual void soundsChanged (SoundLibraryBase& library, const SparseSet<std::int64_t>& rowIds) {}

        /** The library is being destroyed and its implementation is already
            gone: drop the pointer, call nothing on it. */
        virtual void soundLibraryDeleted (SoundLibraryBase& library) {}
    };

    virtual ~SoundLibraryBase();

    SoundLibraryBase (const SoundLibraryBase&) = delete;
    SoundLibraryBase& operator= (const SoundLibraryBase&) = delete;

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Sets the collection's flag in the map when it differs and tells the
        listeners; true in every case. */
    virtual bool setSampleCollectionPreload (const Poco::UUID& collection, bool preload);

    /** A copy of the sample-collection map as it stands. */
    SampleCollectionMap getSampleCollections() const;

    /** "Vesk", "Ferrow", "User" or "Unknown", after byte 4 of the UUID's
        16-byte network form. */
    static std::string getSourceNameOfCollection (const Poco::UUID& collection);

    //==============================================================================
    // Type tables of stored content

    static std::string getFileExtension (DataType dataType);
    static DataType getDataTypeFromTypeName (const std::string& typeName);
    static const char* getContentSourceName (std::uint8_t source) noexcept;
    static std::uint8_t getContentSourceFromName (const char* name) noexcept;
    static const char* getContentTypeName (std::uint8_t contentType) noexcept;
    static const char* getContentFolderName (std::uint8_t contentType) noexcept;

protected:
    SoundLibraryBase();

    LockedListenerList<Listener> listeners;

    // Filled on the connecting thread while notifications may already change
    // it on the receive thread, and read from any thread.
    mutable std::mutex sampleCollectionMutex;
    SampleCollectionMap sampleCollections;
};

} // namespace Lumerant
