#include "client/SoundLibraryBase.h"

#include "client/SoundLibraryTypes.h"

namespace Lumerant
{

SoundLibraryBase::SoundLibraryBase() = default;

SoundLibraryBase::~SoundLibraryBase()
{
    listeners.call (&Listener::soundLibraryDeleted, *this);
}

void SoundLibraryBase::addListener (Listener* listener)
{
    listeners.add (listener);
}

void SoundLibraryBase::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

bool SoundLibraryBase::setSampleCollectionPreload (const Poco::UUID& collection, bool preload)
{
    bool changed = false;
    {
        const std::lock_guard<std::mutex> lock (sampleCollectionMutex);
        const auto found = sampleCollections.find (collection);
        if (found != sampleCollections.end() && found->second.preload != preload)
        {
            found->second.preload = preload;
            changed = true;
        }
    }

    if (changed)
        listeners.call (&Listener::sampleCollectionPreloadChanged, *this, collection, preload);
    return true;
}

SoundLibraryBase::SampleCollectionMap SoundLibraryBase::getSampleCollections() const
{
    const std::lock_guard<std::mutex> lock (sampleCollectionMutex);
    return sampleCollections;
}

std::string SoundLibraryBase::getSourceNameOfCollection (const Poco::UUID& collection)
{
    char bytes[16];
    collection.copyTo (bytes);
    return getContentSourceName (static_cast<std::uint8_t> (bytes[4]));
}

// The tables themselves live in SoundLibraryTypes, shared with the content
// identifiers.
std::string SoundLibraryBase::getFileExtension (DataType dataType)
{
    return SoundLibraryTypes::getFileExtension (dataType);
}

SoundLibraryBase::DataType SoundLibraryBase::getDataTypeFromTypeName (const std::string& typeName)
{
    return SoundLibraryTypes::getDataTypeFromTypeName (typeName);
}

const char* SoundLibraryBase::getContentSourceName (std::uint8_t source) noexcept
{
    return SoundLibraryTypes::getContentSourceName (source);
}

std::uint8_t SoundLibraryBase::getContentSourceFromName (const char* name) noexcept
{
    return SoundLibraryTypes::getContentSourceFromName (name);
}

const char* SoundLibraryBase::getContentTypeName (std::uint8_t contentType) noexcept
{
    return SoundLibraryTypes::getContentTypeName (contentType);
}

const char* SoundLibraryBase::getContentFolderName (std::uint8_t contentType) noexcept
{
    return SoundLibraryTypes::getContentFolderName (contentType);
}

} // namespace Lumerant
