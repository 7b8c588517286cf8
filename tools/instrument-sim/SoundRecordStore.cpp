/*
 * Keeps sound records with their settings bytes and the sample collections in one Contents value,
 * reached only through withContents, which hands it to a lambda. Contents gives each added sound a
 * row id, and the store's public methods copy records out rather than returning references.
 * exportBuffer and importBuffer convert a sound to and from one byte buffer. The two loaders
 * refill the store with generated or fixed sample data. contentsChanged calls whatever observer
 * setChangeObserver last stored.
 */
#include "instrument-sim/SoundRecordStore.h"

#include <Poco/UUID.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <cstdio>

namespace InstrumentSim {

using namespace VeskProtocolMessage;
using namespace VeskProtocolMessage::SoundDatabase;

std::int64_t SoundRecordStore::Contents::add (Sound sound)
{
    // Row ids come from a counter that only increases, so an id is not handed out twice within one
    // Contents; any id already in the record is overwritten with the row id.
    const std::int64_t rowId = nextRowId++;
    sound.record.set_id (rowId);
    sounds[rowId] = std::move (sound);
    return rowId;
}

SoundRecordStore::Sound* SoundRecordStore::Contents::find (std::int64_t rowId)
{
    // The returned pointer aims into the map and stays valid only while that entry is there.
    const auto found = sounds.find (rowId);
    return found == sounds.end() ? nullptr : &found->second;
}

SoundRecordStore::Sound* SoundRecordStore::Contents::findByUuid (const std::string& uuidBytes)
{
    // Linear scan; if two sounds share a UUID, the first one met in iteration order is returned.
    for (auto& [id, sound] : sounds)
        if (sound.record.info().uuid() == uuidBytes)
            return &sound;
    return nullptr;
}

SoundRecordStore::Collection* SoundRecordStore::Contents::findCollection (const std::string& uuidBytes)
{
    // First match in insertion order; duplicates are not rejected by addCollection.
    for (auto& collection : collections)
        if (collection.uuid == uuidBytes)
            return &collection;
    return nullptr;
}

void SoundRecordStore::clear()
{
    // Assigning a fresh Contents drops sounds, collections and the row counter together.
    withContents ([] (Contents& c) { c = Contents(); });
}

std::int64_t SoundRecordStore::add (Sound sound)
{
    return withContents ([&sound] (Contents& c) { return c.add (std::move (sound)); });
}

std::optional<SoundRecordStore::Sound> SoundRecordStore::sound (std::int64_t rowId) const
{
    // Returns a copy, so the caller holds nothing that points into the store.
    return withContents ([rowId] (const Contents& c) -> std::optional<Sound> {
        const auto found = c.sounds.find (rowId);
        if (found == c.sounds.end())
            return std::nullopt;
        return found->second;
    });
}

std::vector<SoundRecordStore::Record> SoundRecordStore::records() const
{
    return withContents ([] (const Contents& c) {
        std::vector<Record> list;
        for (const auto& [id, sound] : c.sounds)
            list.push_back (sound.record);
        return list;
    });
}

std::size_t SoundRecordStore::size() const
{
    return withContents ([] (const Contents& c) { return c.sounds.size(); });
}

void SoundRecordStore::addCollection (Collection collection)
{
    withContents ([&collection] (Contents& c) { c.collections.push_back (std::move (collection)); });
}

std::vector<SoundRecordStore::Collection> SoundRecordStore::collections() const
{
    return withContents ([] (const Contents& c) { return c.collections; });
}

std::vector<SoundRecordStore::Record> SoundRecordStore::select (const SearchCondition& search,
                                                                const SortCondition& sort) const
{
    // Filters and sorts a snapshot taken by records(), so changes made after that snapshot are not
    // seen.
    return selectRecords (records(), search, sort);
}

std::string SoundRecordStore::exportBuffer (const Sound& sound, bool excludeRating)
{
    Record record = sound.record;
    // The row id is cleared because it only means something inside this store; importBuffer
    // returns a record without one.
    record.clear_id();
    if (excludeRating)
        record.mutable_info()->clear_rating();
    const std::string bytes = record.SerializeAsString();
    const auto length = static_cast<std::uint32_t> (bytes.size());
    std::string buffer;
    // The length goes first as 4 little-endian bytes, then the record, then the settings; a
    // 300-byte record gives the prefix 2c 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        buffer.push_back (static_cast<char> ((length >> shift) & 0xff));
    return buffer + bytes + sound.settings;
}

std::optional<SoundRecordStore::Sound> SoundRecordStore::importBuffer (const std::string& buffer)
{
    if (buffer.size() < 4)
        return std::nullopt;
    std::uint32_t length = 0;
    // Rebuilds the little-endian length from byte 3 down to byte 0, mirroring exportBuffer.
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | static_cast<unsigned char> (buffer[static_cast<std::size_t> (i)]);
    // A length past the end of the buffer is rejected, and so is a buffer shorter than the 4-byte
    // prefix.
    if (length > buffer.size() - 4)
        return std::nullopt;

    Sound sound;
    if (! sound.record.ParseFromArray (buffer.data() + 4, static_cast<int> (length)))
        return std::nullopt;
    // Everything after the record is the settings, which may be empty.
    sound.settings = buffer.substr (4 + length);
    return sound;
}

std::string SoundRecordStore::uuidBytes (const std::string& uuidText)
{
    // Poco::UUID throws when it cannot parse the text; copyTo writes the 16 bytes in network byte
    // order.
    const Poco::UUID uuid (uuidText);
    char bytes[16];
    uuid.copyTo (bytes);
    return std::string (bytes, sizeof bytes);
}

std::string SoundRecordStore::randomUuidBytes()
{
    const Poco::UUID uuid = Poco::UUIDGenerator::defaultGenerator().createRandom();
    char bytes[16];
    uuid.copyTo (bytes);
    return std::string (bytes, sizeof bytes);
}

void SoundRecordStore::setChangeObserver (std::function<void()> observer)
{
    const std::lock_guard<std::mutex> lock (observerMutex);
    changeObserver = std::move (observer);
}

void SoundRecordStore::contentsChanged()
{
    std::function<void()> observer;
    {
        const std::lock_guard<std::mutex> lock (observerMutex);
        // The observer is copied under the lock and called outside it, so it can call
        // setChangeObserver without deadlocking.
        observer = changeObserver;
    }
    if (observer)
        observer();
}

void SoundRecordStore::loadGeneratedContents (std::size_t count)
{
    static const DataType types[] = { DATA_TYPE_PROGRAM, DATA_TYPE_PERFORMANCE, DATA_TYPE_MULTISAMPLE };
    withContents ([count] (Contents& c) {
        // Only the sounds and the counter are reset; collections stay as they were.
        c.sounds.clear();
        c.nextRowId = 1;
        for (std::size_t i = 1; i <= count; ++i)
        {
            Sound sound;
            // The type cycles with i % 3: i = 1 gives PERFORMANCE, 2 MULTISAMPLE, 3 PROGRAM.
            sound.record.set_data_type (types[i % 3]);
            ObjectInfo& info = *sound.record.mutable_info();
            std::string uuid (16, '\0');
            for (int b = 0; b < 8; ++b)
                uuid[static_cast<std::size_t> (15 - b)] = static_cast<char> ((i >> (8 * b)) & 0xff);
            uuid[0] = 'G';
            info.set_uuid (uuid);
            char name[32];
            // Zero-padded to six digits, so i = 258 gives "Sound 000258", which also becomes the
            // settings bytes.
            std::snprintf (name, sizeof name, "Sound %06zu", i);
            info.set_name (name);
            info.set_author ("Generator");
            sound.settings = name;
            c.add (std::move (sound));
        }
    });
}

void SoundRecordStore::loadSampleContents()
{
    struct Row
    {
        DataType type;
        const char* uuid;
        const char* name;
        const char* author;
        const char* main;
        const char* sub;
        std::vector<std::string> tags;
        unsigned rating;
        const char* collection;
        bool writeProtected;
        const char* settings;
    };

    // UUIDs of the maker's content start with "Vesk" (56 65 73 6b), then the source byte.
    const std::vector<Row> rows = {
        { DATA_TYPE_PROGRAM, "5665736b-0000-0000-0006-000000000001", "Warm Pad", "Vesk", "Pad", "Warm", { "soft", "wide" }, 4, "", true, "pad settings" },
        { DATA_TYPE_PROGRAM, "5665736b-0000-0000-0006-000000000002", "Bright Lead", "Vesk", "Lead", "Synth", { "bright" }, 3, "", true, "lead settings" },
        { DATA_TYPE_PERFORMANCE, "5665736b-0000-0000-0005-000000000003", "Stage Split", "Ferrow", "Keyboard", "", { "live" }, 5, "", false, "performance settings" },
        { DATA_TYPE_MULTISAMPLE, "5665736b-0000-0000-0002-000000000004", "Grand Piano", "Vesk", "Keyboard", "Piano", {}, 0, "Factory Pianos", true, "piano samples" },
        { DATA_TYPE_MULTISAMPLE, "5665736b-0100-0000-0002-000000000005", "Grand Piano", "Ferrow", "Keyboard", "Piano", {}, 0, "Partner Keys", true, "partner piano samples" },
        { DATA_TYPE_PROGRAM, "0b2c6a40-1111-4222-8333-444455556666", "My Bass", "Me", "Bass", "Synth", { "soft" }, 2, "", false, "bass settings" },
    };

    withContents ([&rows] (Contents& c) {
        // Unlike loadGeneratedContents, this replaces the collections as well; the sounds get row
        // ids in the order of the list.
        c = Contents();
        for (const Row& row : rows)
        {
            Sound sound;
            sound.record.set_data_type (row.type);
            ObjectInfo& info = *sound.record.mutable_info();
            info.set_uuid (uuidBytes (row.uuid));
            info.set_name (row.name);
            info.set_author (row.author);
            // Every row adds one main and one sub category, so a row with an empty sub still adds
            // an empty sub category entry.
            info.add_instrument_main_category (row.main);
            info.add_instrument_sub_category (row.sub);
            for (const auto& tag : row.tags)
                info.add_tag (tag);
            info.set_rating (row.rating);
            info.set_collection_name (row.collection);
            info.set_write_protected (row.writeProtected);
            sound.settings = row.settings;
            c.add (std::move (sound));
        }
        c.collections = {
            { "Factory Pianos", uuidBytes ("5665736b-0000-0000-0001-ffffffff0001"), true, 120000000, 64000000 },
            { "Partner Keys", uuidBytes ("5665736b-0100-0000-0001-ffffffff0002"), false, 80000000, 0 },
            { "User Samples", uuidBytes ("5665736b-0200-0000-0001-ffffffff0003"), false, 1000000, 0 },
        };
    });
}

} // namespace InstrumentSim
