#pragma once

#include <string>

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
