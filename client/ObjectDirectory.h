#pragma once

#include "client/Object.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Lumerant
{

class RemoteFileSystem;
class RemoteSoundLibrary;

/**
 * What the instrument's objects and services are reached through: the file
 * system, the sound library and the instrument's identity. The object
 * lookups (by id, by path, by list, by subtree) join this interface together
 * with the remote objects they return.
 */
class ObjectDirectory
{
public:
    virtual ~ObjectDirectory();

    /** The object of the identifier or path ("" is the root "|"), fetched
        from the instrument when the directory has none; null while not
        connected or when the instrument does not know it. */
    virtual Object::Ptr getObject (std::int64_t objectId) = 0;
    virtual Object::Ptr getObject (const std::string& path) = 0;

    /** One entry per path, null where the object was not found. False when
        the instrument could not be asked or answered with a failure. */
    virtual bool getObjects (const std::vector<std::string>& paths, std::vector<Object::Ptr>& objects) = 0;

    /** The object and its whole subtree, in the instrument's order. */
    virtual bool getObjectTree (const std::string& path, std::vector<Object::Ptr>& objects) = 0;

    virtual RemoteFileSystem* getFileSystem() = 0;

    // Null while not connected.
    virtual RemoteSoundLibrary* getSoundLibrary() = 0;

    virtual std::string getProductName() = 0;
    virtual std::string getProductNameCode() = 0;
    virtual std::string getProductVersion() = 0;
    virtual std::string getSystemArchitecture() = 0;
    virtual std::string getProductModelName() = 0;
};

} // namespace Lumerant
